// A pipeline's clip state: the history is as long as its rules' clips ask, and a source that stops while
// its clip records ends the clip at the stop and waits for its encoder however long a real clip's
// encoding takes, so the event keeps its clip.

#include "clips/clip_test_support.hpp"
#include "db/event_store.hpp"
#include "pipeline/pipeline_test_util.hpp"
#include "pipeline/recording_outlets.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

Rule rule_with_clip(std::uint32_t pre_seconds) {
    Rule rule;
    rule.id = 1;
    rule.actions = {Action::Notify{}, Action::Clip{pre_seconds, 10}};
    return rule;
}

struct HistoryCase {
    const char* name;
    std::vector<std::uint32_t> rule_pre;  // the lead-in each rule's clip asks for
    std::uint32_t asked;                  // the event's clip
    std::int64_t first_frame_s;           // where its clip starts, with frames each second from 0 to 40 s
    bool warned;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class ClipHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(ClipHistory, KeepsTheLongestLeadInTheRulesAskForUpToThirtySeconds) {
    const auto& c = GetParam();
    testing::ClipLogLines logs;
    PipelineConfig config;
    auto clips = make_clip_state(config);
    std::vector<Rule> rules;
    for (const auto pre : c.rule_pre) rules.push_back(rule_with_clip(pre));
    fit_clip_history(*clips, rules);
    const FrameTime start = FrameClock::now();
    for (int s = 0; s <= 40; ++s) keep_clip_frame(*clips, testing::fake_jpeg(), start + std::chrono::seconds(s));
    auto heard = request_event_clip(*clips, Action::Clip{c.asked, 10}, "/clips/a.mp4", start + 40s, 5);
    ASSERT_TRUE(clips->recorder.active());
    const auto& frames = clips->recorder.active()->frames;
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().time, start + std::chrono::seconds(c.first_frame_s));
    EXPECT_EQ(logs.at(log::Level::Warn).size(), c.warned ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipHistory,
    ::testing::Values(HistoryCase{"no_rules", {}, 5, 35, false},
                      HistoryCase{"short_lead_ins_keep_twelve", {3, 5}, 12, 28, false},
                      HistoryCase{"twenty_asked_twenty_kept", {5, 20}, 20, 20, false},
                      HistoryCase{"thirty_asked_thirty_kept", {30}, 30, 10, false},
                      // Beyond what the editor offers (the API takes any number): thirty, and said so.
                      HistoryCase{"more_than_thirty_is_capped_and_said", {100}, 100, 10, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One stored event whose clip is asked of a clip state whose video tool is the shell script `tool_body`
// (after the line that answers -encoders; `$out` is the clip's file): what each clip test starts from.
struct OneClipEvent {
    explicit OneClipEvent(const std::string& tool_body) {
        const auto tool = testing::write_tool(dir / "bin/ffmpeg", "if [ \"$2\" = -encoders ]; then exit 1; fi\n"
                                                                  "for a in \"$@\"; do out=$a; done\n" +
                                                                      tool_body);
        EXPECT_EQ(::setenv("VISTREL_FFMPEG", tool.c_str(), 1), 0);
        PipelineConfig config;
        config.storage_dir = dir.path();
        clips = make_clip_state(config);
        ::unsetenv("VISTREL_FFMPEG");

        auto opened = db::open_event_store(dir / "vistrel.db");
        EXPECT_TRUE(opened);
        if (!opened) return;
        store.emplace(std::move(*opened));
        EventRecord row;
        row.time = "2026-03-01T08:05:09";
        row.kind = "appears";
        const auto inserted = db::insert_event(*store, row);
        EXPECT_TRUE(inserted);
        if (!inserted) return;
        id = *inserted;

        const FrameTime start = FrameClock::now();
        for (int i = 0; i < 3; ++i) keep_clip_frame(*clips, testing::fake_jpeg(), start + i * 100ms);
        for_actions = request_event_clip(*clips, Action::Clip{5, 60}, output, start + 200ms, id);
        EXPECT_TRUE(for_actions);
    }

    [[nodiscard]] bool ready() const { return store && id > 0 && for_actions; }

    testing::ScratchDir dir;
    std::filesystem::path output = dir / "clips/a.mp4";
    std::unique_ptr<ClipState> clips;
    std::optional<db::StoreConnection> store;
    std::int64_t id = 0;
    std::optional<ClipReplyReceiver> for_actions;
};

TEST(ClipFinish, StoppingKeepsAClipWhoseEncodingTakesLong) {
    // Nine seconds of encoding: longer than a stop used to wait before it gave the clip up.
    OneClipEvent e("cat >/dev/null; sleep 9; " + testing::kWriteWholeMp4 + "; exit 0\n");
    ASSERT_TRUE(e.ready());
    auto& [dir, output, clips, store, id, for_actions] = e;

    testing::RecordingObserver observer;
    finish_clips(*clips, *store, observer, 7, kClipFinishLimit);

    const auto updated = observer.all<testing::EventUpdated>();
    ASSERT_EQ(updated.size(), 1U);
    EXPECT_EQ(updated[0].clip, std::optional<std::string>(output.string()));
    auto stored = db::get_event_row(*store, id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->clip, std::optional<std::string>(output.string()));
    EXPECT_TRUE(std::filesystem::exists(output));
    // The event's actions hear the same file.
    const auto heard = for_actions->try_receive();
    EXPECT_EQ(heard.state, ClipReplyReceiver::State::Replied);
    EXPECT_EQ(heard.reply, ClipReply(output));
}

// An encoder that outlasts the bound is ended there: each event hears either the file its tool closed
// on the way out (stored and reported) or that its clip was given up, its actions never hear of a
// file that no event names, and the tool is gone rather than holding its frames and thread for ever.
struct GuardCase {
    const char* name;
    std::string tool_body;  // after the lines that answer -encoders, note the output and the pid
    std::chrono::seconds limit;
    bool hurry;       // the program quits: give up before the bound
    bool kept;        // the closed file is the event's clip
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class ClipGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ClipGuard, EndsTheEncoderAndGivesEveryEventItsOutcome) {
    const auto& c = GetParam();
    OneClipEvent e("echo $$ > \"$(dirname \"$0\")/pid\"\n" + c.tool_body);
    ASSERT_TRUE(e.ready());
    auto& [dir, output, clips, store, id, for_actions] = e;
    const auto pid_file = dir / "bin/pid";

    testing::RecordingObserver observer;
    finish_clips(*clips, *store, observer, 7, c.limit, nullptr, [hurry = c.hurry] { return hurry; });

    const std::optional<std::string> expected = c.kept ? std::optional(output.string()) : std::nullopt;
    const auto updated = observer.all<testing::EventUpdated>();
    ASSERT_EQ(updated.size(), 1U);
    EXPECT_EQ(updated[0].clip, expected);
    auto stored = db::get_event_row(*store, id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->clip, expected);
    EXPECT_EQ(std::filesystem::exists(output), c.kept);

    // The event's actions hear the same outcome, and soon: nothing is left running to tell them later.
    ClipReplyReceiver::Received heard;
    const auto deadline = std::chrono::steady_clock::now() + testing::scaled(20s);
    while ((heard = for_actions->try_receive()).state == ClipReplyReceiver::State::NothingYet &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(heard.state, ClipReplyReceiver::State::Replied) << "the actions still wait for the clip";
    if (c.kept) {
        EXPECT_EQ(heard.reply, ClipReply(output));
    } else {
        EXPECT_EQ(heard.reply, ClipReply(std::unexpected(std::string(kClipGivenUp))));
    }
    // A give-up that comes before the tool started leaves nothing to end.
    std::string pid;
    std::ifstream(pid_file) >> pid;
    if (!pid.empty()) {
        EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "the video tool still runs";
    }
}

const std::string kHangs = "trap '' TERM\ncat >/dev/null\nexec sleep 300\n";
const std::string kClosesOnTerm = "close_file() { kill $! 2>/dev/null; " + testing::kWriteWholeMp4 +
                                  "; exit 255; }\ntrap close_file TERM\ncat >/dev/null\nsleep 300 &\nwait $!\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ClipGuard,
    ::testing::Values(GuardCase{"hung_tool_is_killed_and_the_clip_failed", kHangs, 1s, false, false},
                      GuardCase{"tool_that_closes_its_file_keeps_it", kClosesOnTerm, 1s, false, true},
                      GuardCase{"quit_gives_up_before_the_bound", kHangs, 600s, true, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vistrel
