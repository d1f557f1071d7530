// A source that stops while its clip records: the clip ends at the stop, and the pipeline waits for its
// encoder however long a real clip's encoding takes, so the event keeps its clip.

#include "clips/clip_test_support.hpp"
#include "db/event_store.hpp"
#include "pipeline/pipeline_test_util.hpp"
#include "pipeline/recording_outlets.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

TEST(ClipFinish, StoppingKeepsAClipWhoseEncodingTakesLong) {
    testing::ScratchDir dir;
    // Nine seconds of encoding: longer than a stop used to wait before it gave the clip up.
    const auto tool = testing::write_tool(dir / "bin/ffmpeg", "if [ \"$2\" = -encoders ]; then exit 1; fi\n"
                                                              "for a in \"$@\"; do out=$a; done\n"
                                                              "cat >/dev/null; sleep 9; " +
                                                                  testing::kWriteWholeMp4 + "; exit 0\n");
    ASSERT_EQ(::setenv("VISTREL_FFMPEG", tool.c_str(), 1), 0);
    PipelineConfig config;
    config.storage_dir = dir.path();
    auto clips = make_clip_state(config);
    ::unsetenv("VISTREL_FFMPEG");

    auto store = db::open_event_store(dir / "vistrel.db");
    ASSERT_TRUE(store);
    db::NewEvent row;
    row.time = "2026-03-01T08:05:09";
    row.kind = "appears";
    const auto id = db::insert_event(*store, row);
    ASSERT_TRUE(id);

    const FrameTime start = FrameClock::now();
    for (int i = 0; i < 3; ++i) keep_clip_frame(*clips, testing::fake_jpeg(), start + i * 100ms);
    const auto output = dir / "clips/a.mp4";
    auto for_actions = request_event_clip(*clips, Action::Clip{5, 60}, output, start + 200ms, *id);
    ASSERT_TRUE(for_actions);

    testing::RecordingObserver observer;
    finish_clips(*clips, *store, observer, 7, CLIP_FINISH_LIMIT);

    const auto updated = observer.all<testing::EventUpdated>();
    ASSERT_EQ(updated.size(), 1U);
    EXPECT_EQ(updated[0].clip, std::optional<std::string>(output.string()));
    auto stored = db::get_event_row(*store, *id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->clip, std::optional<std::string>(output.string()));
    EXPECT_TRUE(std::filesystem::exists(output));
    // The event's actions hear the same file.
    const auto heard = for_actions->try_receive();
    EXPECT_EQ(heard.state, ClipReplyReceiver::State::replied);
    EXPECT_EQ(heard.reply, ClipReply(output));
}

}  // namespace
}  // namespace vistrel
