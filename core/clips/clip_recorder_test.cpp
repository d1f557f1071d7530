/*
 * Checks how preview frames become event clips: the history's trimming, a request's lead-in and
 * deadline, joining, completion by a frame or by finish_clip, and what each receiver hears. Tests
 * push frames at chosen instants, ask for a clip, push past its deadline, then read the encoder's
 * input and the replies. Time comes only from the instants passed in, so no test waits for real
 * seconds. Most recorders run the encoder's work inside the completing call, so replies can be
 * read at once; the tests that use real threads must join them before reading replies, log lines
 * or files.
 */
#include "clips/clip_recorder.hpp"

#include "clips/clip_test_support.hpp"
#include "support/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::clip_at_ms;
using testing::frame_at_ms;
using State = ClipReplyReceiver::State;

// A recorder whose clips are "encoded" on the calling thread by a stand-in that keeps what it got.
struct InlineRecorder {
    struct Encoded {
        std::vector<ClipFrame> frames;
        std::filesystem::path output;
    };

    // One entry per clip that reached the encoder, in completion order; a clip dropped for lack of
    // frames, or whose launch failed, adds nothing here.
    std::vector<Encoded> encoded;
    std::expected<void, std::string> outcome{};
    // The encode hook captures this object's address, so an InlineRecorder must stay where it was
    // built: a copied or moved one would still write into the first object's `encoded`.
    ClipRecorder recorder{"/usr/bin/ffmpeg",
                          {.encode =
                               [this](const std::filesystem::path&, std::span<const ClipFrame> frames,
                                      const std::filesystem::path& output, ClipEncoderStop*) {
                                   // The span is only a view of the clip's frames, so they are
                                   // copied out to outlive the call. Each copy holds the same
                                   // shared JPEG pointer, not new bytes.
                                   encoded.push_back({{frames.begin(), frames.end()}, output});
                                   return outcome;
                               },
                           .launch = [](std::function<void()> work) -> std::expected<void, platform::Error> {
                               // Runs before launch returns, so the push_clip_frame or finish_clip
                               // that completes a clip returns with `encoded` filled and the
                               // replies already sent.
                               work();
                               return {};
                           }}};
};

// Turns frame times back into the millisecond offsets given to frame_at_ms, so expectations can be
// written as small numbers.
std::vector<std::int64_t> times_ms(const std::vector<ClipFrame>& frames) {
    std::vector<std::int64_t> ms;
    for (const auto& f : frames) {
        ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(f.time - clip_at_ms(0)).count());
    }
    return ms;
}

// Frames every `step` ms from `from` to `to` inclusive, into the history and the recorder, as the loop does.
void feed(PreRecordBuffer& buffer, ClipRecorder& recorder, std::int64_t from, std::int64_t to, std::int64_t step) {
    // Both ends are included: from 18'000 to 18'000 feeds exactly one frame. A later call must
    // start one step after the last, or the same instant enters the history and the clip twice.
    for (std::int64_t ms = from; ms <= to; ms += step) {
        const auto frame = frame_at_ms(ms);
        push_pre_record(buffer, frame);
        push_clip_frame(recorder, frame);
    }
}

TEST(PreRecordBuffer, KeepsTwelveSecondsOfFrameTimeBehindTheNewestFrame) {
    PreRecordBuffer buffer;
    // Never asked for a clip, so it ignores the frames; feed just needs a recorder to push to.
    ClipRecorder idle{"ffmpeg"};
    feed(buffer, idle, 0, 20'000, 1'000);
    // 8 s is exactly 12 s behind 20 s and stays; 7 s is earlier and goes.
    EXPECT_EQ(times_ms({buffer.frames.begin(), buffer.frames.end()}),
              (std::vector<std::int64_t>{8000, 9000, 10000, 11000, 12000, 13000, 14000, 15000, 16000, 17000, 18000,
                                         19000, 20000}));
}

TEST(PreRecordBuffer, FrameTimesNotTheWallClockDecide) {
    PreRecordBuffer buffer;
    push_pre_record(buffer, frame_at_ms(0));
    // The cutoff becomes 60 s − 12 s = 48 s of frame time, so the frame at 0 goes, although the
    // two pushes run back to back.
    push_pre_record(buffer, frame_at_ms(60'000));  // an unpaced file source jumps a minute in no time
    EXPECT_EQ(times_ms({buffer.frames.begin(), buffer.frames.end()}), (std::vector<std::int64_t>{60000}));
}

TEST(PreRecordBuffer, NothingIsDroppedWhenTheCutoffCannotBeRepresented) {
    PreRecordBuffer buffer;
    // Twelve seconds before either frame lies below the clock's minimum: the second one's cutoff
    // would be min + 1 s − 12 s. Computing it blindly would overflow the signed tick count, so the
    // trim has to be skipped and both frames stay.
    const ClipInstant earliest = ClipInstant::min();
    push_pre_record(buffer, {testing::fake_jpeg(), earliest});
    push_pre_record(buffer, {testing::fake_jpeg(), earliest + 1s});
    EXPECT_EQ(buffer.frames.size(), 2U);
}

// One request against a recorder with no clip yet. The expected deadline is the earlier of now +
// post and 120 s after the first lead-in frame, or after now when the lead-in is empty.
struct RequestCase {
    const char* name;
    std::int64_t history_to_ms;  // history frames every second from 0 up to here
    std::chrono::seconds pre;
    std::chrono::seconds post;
    // May lie after the last history frame, as a request can come between two previews. In
    // pre_twenty the cutoff is 30'500 − 20'000 = 10'500, but the oldest frame still held is
    // 18'000.
    std::int64_t now_ms;
    std::vector<std::int64_t> lead_in_ms;  // the history frames the clip starts with
    std::int64_t deadline_ms;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestClip : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestClip, TakesTheLeadInAndSetsTheDeadline) {
    const auto& c = GetParam();
    InlineRecorder r;
    PreRecordBuffer buffer;
    // No clip is active yet, so these frames reach only the history; what the clip holds
    // afterwards was taken from there by the request.
    feed(buffer, r.recorder, 0, c.history_to_ms, 1'000);
    auto reply = request_clip(r.recorder, buffer, c.pre, c.post, "/clips/a.mp4", clip_at_ms(c.now_ms));
    // Must be an ASSERT: the next checks dereference the optional.
    ASSERT_TRUE(r.recorder.active());
    EXPECT_EQ(times_ms(r.recorder.active()->frames), c.lead_in_ms);
    EXPECT_EQ(r.recorder.active()->deadline, clip_at_ms(c.deadline_ms));
    // No frame has been pushed since the request, and only a pushed frame or finish_clip completes
    // a clip, so the receiver is still waiting even with a short post.
    EXPECT_EQ(reply.try_receive().state, State::NothingYet);
}

// post_1000 shows the cap: now + post would be 1'010'000, but the first lead-in frame is at 7'000,
// so the deadline is 7'000 + 120'000 = 127'000. The names become test names, so each must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestClip,
    ::testing::Values(
        // Only frames after the request: the history ends before now.
        RequestCase{"pre_zero", 9'000, 0s, 2s, 10'000, {}, 12'000},
        RequestCase{"pre_three", 9'000, 3s, 2s, 10'000, {7000, 8000, 9000}, 12'000},
        // A frame exactly at the cutoff belongs to the clip.
        RequestCase{"frame_at_cutoff", 10'000, 3s, 2s, 10'000, {7000, 8000, 9000, 10000}, 12'000},
        // The history holds 12 s, so a longer lead-in is capped by it.
        RequestCase{"pre_twenty", 30'000, 20s, 2s, 30'500,
                    {18000, 19000, 20000, 21000, 22000, 23000, 24000, 25000, 26000, 27000, 28000, 29000, 30000},
                    32'500},
        // A first request is capped too: 120 s after the clip's first frame...
        RequestCase{"post_1000", 9'000, 3s, 1000s, 10'000, {7000, 8000, 9000}, 127'000},
        // ...or after now when it starts without frames.
        RequestCase{"post_1000_no_lead_in", 9'000, 0s, 1000s, 10'000, {}, 130'000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RequestClipJoin, ALaterEventSharesTheFirstFileAndItsDeadlineReplacesTheOld) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    feed(buffer, r.recorder, 0, 10'000, 1'000);
    // With pre 0 the cutoff is now itself, so the history's frame at 10'000 still belongs to the
    // clip and becomes its first.
    auto first = request_clip(r.recorder, buffer, 0s, 10s, "/clips/first.mp4", clip_at_ms(10'000));
    feed(buffer, r.recorder, 11'000, 15'000, 1'000);
    // Joining takes no lead-in from the history, although this request asks for 5 s: those frames
    // are already in the clip, and the encoded times below show each instant once.
    auto second = request_clip(r.recorder, buffer, 5s, 3s, "/clips/second.mp4", clip_at_ms(15'000));
    // 5 s after a request for 10 s comes one for 3 s: the clip ends 8 s after the first, not 10 s.
    EXPECT_EQ(r.recorder.active()->deadline, clip_at_ms(18'000));
    EXPECT_EQ(r.recorder.active()->waiters.size(), 2U);

    feed(buffer, r.recorder, 16'000, 17'000, 1'000);
    EXPECT_TRUE(r.recorder.active()) << "frames before the deadline keep recording";
    feed(buffer, r.recorder, 18'000, 18'000, 1'000);
    EXPECT_FALSE(r.recorder.active()) << "the frame at the deadline completes the clip";

    ASSERT_EQ(r.encoded.size(), 1U);
    EXPECT_EQ(r.encoded[0].output, "/clips/first.mp4");
    EXPECT_EQ(times_ms(r.encoded[0].frames), (std::vector<std::int64_t>{10000, 11000, 12000, 13000, 14000, 15000,
                                                                          16000, 17000, 18000}));
    for (auto* reply : {&first, &second}) {
        const auto got = reply->try_receive();
        EXPECT_EQ(got.state, State::Replied);
        EXPECT_EQ(got.reply, std::filesystem::path("/clips/first.mp4"));
    }
}

TEST(RequestClipJoin, AJoiningEventCannotStretchTheClipPastItsLongestLength) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    feed(buffer, r.recorder, 0, 10'000, 1'000);
    // The lead-in starts at 8'000, and the cap is counted from there. The join at 12'000 asks for
    // 1'012'000 and gets 128'000; counting from the join instead would let repeated events extend
    // a clip without end.
    auto first = request_clip(r.recorder, buffer, 2s, 3s, "/clips/a.mp4", clip_at_ms(10'000));
    auto second = request_clip(r.recorder, buffer, 0s, 1000s, "/clips/b.mp4", clip_at_ms(12'000));
    EXPECT_EQ(r.recorder.active()->deadline, clip_at_ms(8'000 + 120'000));
}

TEST(RequestClipJoin, AfterACompletedClipTheNextRequestStartsAFreshOne) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    feed(buffer, r.recorder, 0, 5'000, 1'000);
    // The cutoff is 4'500, so only the frame at 5'000 is taken. The deadline 6'500 falls between
    // two frames: 6'000 is kept and 7'000 completes the clip.
    auto first = request_clip(r.recorder, buffer, 1s, 1s, "/clips/a.mp4", clip_at_ms(5'500));
    feed(buffer, r.recorder, 6'000, 7'000, 1'000);
    ASSERT_FALSE(r.recorder.active());
    // The frame at 7'000 ends the first clip and also opens the second (cutoff 6'500), because
    // completing a clip takes nothing out of the history.
    auto second = request_clip(r.recorder, buffer, 1s, 1s, "/clips/b.mp4", clip_at_ms(7'500));
    feed(buffer, r.recorder, 8'000, 9'000, 1'000);
    ASSERT_EQ(r.encoded.size(), 2U);
    EXPECT_EQ(times_ms(r.encoded[0].frames), (std::vector<std::int64_t>{5000, 6000, 7000}));
    EXPECT_EQ(r.encoded[1].output, "/clips/b.mp4");
    EXPECT_EQ(times_ms(r.encoded[1].frames), (std::vector<std::int64_t>{7000, 8000, 9000}));
}

TEST(ClipFrames, AreSharedByTheHistoryTheClipAndTheEncoderNeverCopied) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    const auto jpeg = testing::fake_jpeg(1000);
    const ClipFrame frame{jpeg, clip_at_ms(0)};
    push_pre_record(buffer, frame);
    push_clip_frame(r.recorder, frame);
    auto reply = request_clip(r.recorder, buffer, 1s, 0s, "/clips/a.mp4", clip_at_ms(0));
    // With post 0 the deadline equals this frame's time, so pushing it again completes the clip.
    // The checks compare pointers, not contents, because equal bytes could still be a copy.
    push_clip_frame(r.recorder, frame);
    ASSERT_EQ(r.encoded.size(), 1U);
    for (const auto& f : r.encoded[0].frames) EXPECT_EQ(f.jpeg.get(), jpeg.get());
    EXPECT_EQ(buffer.frames.front().jpeg.get(), jpeg.get());
}

TEST(FinishClip, EncodesWhatWasCollectedWithTheLastFrameRepeated) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    feed(buffer, r.recorder, 0, 2'000, 1'000);
    // The deadline is 62'000 and the last frame comes at 4'000, so only finish_clip can end this
    // clip.
    auto reply = request_clip(r.recorder, buffer, 1s, 60s, "/clips/a.mp4", clip_at_ms(2'000));
    feed(buffer, r.recorder, 3'000, 4'000, 1'000);
    finish_clip(r.recorder);
    EXPECT_FALSE(r.recorder.active());
    ASSERT_EQ(r.encoded.size(), 1U);
    EXPECT_EQ(times_ms(r.encoded[0].frames), (std::vector<std::int64_t>{1000, 2000, 3000, 4000, 4000}));
    EXPECT_EQ(reply.try_receive().reply, std::filesystem::path("/clips/a.mp4"));

    finish_clip(r.recorder);  // idle: nothing happens
    EXPECT_EQ(r.encoded.size(), 1U);
}

TEST(FinishClip, AClipWithoutFramesTellsEveryWaiterNoClip) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    // The history is empty and no frame is pushed, so the clip opens with no frames; the second
    // request joins it, giving two waiters to answer.
    auto first = request_clip(r.recorder, buffer, 0s, 10s, "/clips/a.mp4", clip_at_ms(0));
    auto second = request_clip(r.recorder, buffer, 0s, 10s, "/clips/b.mp4", clip_at_ms(100));
    finish_clip(r.recorder);
    EXPECT_FALSE(r.recorder.active());
    EXPECT_TRUE(r.encoded.empty());
    for (auto* reply : {&first, &second}) {
        const auto got = reply->try_receive();
        EXPECT_EQ(got.state, State::Replied);
        EXPECT_EQ(got.reply, ClipReply(std::unexpected(std::string("not enough frames for a clip"))));
    }
}

TEST(EncoderThread, AFailedClipTellsEveryWaiterNoClipAndLogsWhy) {
    testing::ClipLogLines logs;
    // The real encoder: a clip of one frame (post 0 ends it at once) is refused before any tool runs.
    ClipRecorder recorder{"/nonexistent/ffmpeg",
                          {.launch = [](std::function<void()> work) -> std::expected<void, platform::Error> {
                              work();
                              return {};
                          }}};
    PreRecordBuffer buffer;
    // Nothing is in the history, so the frame pushed next is the clip's first and, at the
    // deadline, also its last.
    auto reply = request_clip(recorder, buffer, 0s, 0s, "/clips/a.mp4", clip_at_ms(0));
    push_clip_frame(recorder, frame_at_ms(0));
    const auto got = reply.try_receive();
    EXPECT_EQ(got.state, State::Replied);
    EXPECT_EQ(got.reply, ClipReply(std::unexpected(std::string("not enough frames for a clip"))));
    EXPECT_THAT(logs.at(log::Level::Warn), ::testing::ElementsAre("clip failed: not enough frames for a clip"));
}

TEST(EncoderThread, OneThatCannotStartEndsEveryWaitingEventWithoutAClip) {
    testing::ClipLogLines logs;
    ClipRecorder recorder{"ffmpeg",
                          {.encode = [](auto&&...) -> std::expected<void, std::string> {
                               ADD_FAILURE() << "nothing may encode";
                               return {};
                           },
                           .launch = [](std::function<void()>) -> std::expected<void, platform::Error> {
                               return std::unexpected(platform::Error{"Resource temporarily unavailable", EAGAIN});
                           }}};
    PreRecordBuffer buffer;
    feed(buffer, recorder, 0, 1'000, 500);
    auto first = request_clip(recorder, buffer, 5s, 1s, "/clips/a.mp4", clip_at_ms(1'000));
    // Moves the deadline from 2'000 to 2'200, so the frame at 2'000 is still collected and the one
    // at 2'500 completes the clip.
    auto second = request_clip(recorder, buffer, 5s, 1s, "/clips/b.mp4", clip_at_ms(1'200));
    feed(buffer, recorder, 1'500, 2'500, 500);
    EXPECT_FALSE(recorder.active()) << "the recorder is idle again and the pipeline goes on";
    for (auto* reply : {&first, &second}) {
        EXPECT_EQ(reply->try_receive().reply,
                  ClipReply(std::unexpected(std::string("could not start the encoder thread: Resource temporarily unavailable"))));
    }
    // Two waiters but one line: the failure is logged per clip, not per event.
    EXPECT_THAT(logs.at(log::Level::Warn),
                ::testing::ElementsAre("clip failed: could not start the encoder thread: Resource temporarily unavailable"));
}

TEST(EncoderThread, AnExceptionInTheEncoderEndsAsNoClip) {
    testing::ClipLogLines logs;
    // Declared before the recorder because the launch hook points at it; locals are destroyed in
    // reverse order, so it outlives the recorder.
    testing::JoinedEncoderThreads threads;
    ClipRecorder recorder{"ffmpeg",
                          {.encode = [](auto&&...) -> std::expected<void, std::string> {
                               // Thrown on a real thread, where an exception leaving the thread's
                               // function would end the whole process. It has to be caught there
                               // and its text sent as the reply.
                               throw std::runtime_error("out of memory");
                           },
                           .launch = threads.launcher()}};
    PreRecordBuffer buffer;
    feed(buffer, recorder, 0, 1'000, 500);
    auto reply = request_clip(recorder, buffer, 5s, 0s, "/clips/a.mp4", clip_at_ms(1'000));
    feed(buffer, recorder, 1'500, 1'500, 500);
    // Without the join, try_receive could still answer NothingYet and the warning might not be
    // logged yet.
    threads.join();
    const auto got = reply.try_receive();
    EXPECT_EQ(got.state, State::Replied);
    EXPECT_EQ(got.reply, ClipReply(std::unexpected(std::string("out of memory"))));
    EXPECT_THAT(logs.at(log::Level::Warn), ::testing::ElementsAre("clip failed: out of memory"));
}

// Two events share a clip and the first stops listening before it is done (its pipeline gave it up):
// the file is the second event's, and only the second event's actions may call it saved.
TEST(EncoderThread, AnEventsActionsHearTheFileOnlyWhenThatEventKeepsIt) {
    InlineRecorder r;
    PreRecordBuffer buffer;
    feed(buffer, r.recorder, 0, 1'000, 500);
    auto first = request_clip(r.recorder, buffer, 5s, 1s, "/clips/a.mp4", clip_at_ms(1'000));
    // Must come before the second request: a listener is tied to the waiter of the latest request,
    // so asking later would tie it to the second event.
    auto first_actions = listen_to_clip(r.recorder);
    auto second = request_clip(r.recorder, buffer, 5s, 1s, "/clips/b.mp4", clip_at_ms(1'000));
    auto second_actions = listen_to_clip(r.recorder);
    EXPECT_EQ(first.close().state, State::NothingYet);
    feed(buffer, r.recorder, 1'500, 2'000, 500);
    ASSERT_EQ(r.encoded.size(), 1U);
    const ClipReply file = std::filesystem::path("/clips/a.mp4");
    EXPECT_EQ(second.try_receive().reply, file);
    EXPECT_EQ(second_actions.try_receive().reply, file);
    const auto heard = first_actions.try_receive();
    EXPECT_EQ(heard.state, State::Replied);
    EXPECT_EQ(heard.reply, ClipReply(std::unexpected(std::string(kClipGivenUp))));
}

// On its own thread: the pipeline stops listening before the file is ready, so the file that
// appears afterwards is named by no event and must not stay behind.
TEST(EncoderThread, RemovesAClipThatNoEventWaitsForAnyMore) {
    vistrel::testing::ScratchDir dir;
    const auto output = dir / "clips/a.mp4";
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`; tells the encoder that the event has stopped listening. It and the other
    // captured locals are declared before `threads`, whose destructor joins, so they outlive the
    // encoder thread.
    bool closed = false;
    std::atomic<bool> written = false;
    testing::JoinedEncoderThreads threads;
    ClipRecorder recorder{"ffmpeg",
                          {.encode = [&](const std::filesystem::path&, std::span<const ClipFrame>,
                                         const std::filesystem::path& out,
                                         ClipEncoderStop*) -> std::expected<void, std::string> {
                               std::unique_lock lock(mutex);
                               // Holds the encoder until the receiver is closed, which fixes the
                               // order under test: first nobody listens, then the file appears.
                               // The predicate also covers a notification sent before this wait
                               // begins.
                               changed.wait(lock, [&] { return closed; });
                               vistrel::testing::write_file(out, std::string(2000, 'x'));
                               written = true;
                               return {};
                           },
                           .launch = threads.launcher()}};
    PreRecordBuffer buffer;
    feed(buffer, recorder, 0, 1'000, 500);
    auto reply = request_clip(recorder, buffer, 5s, 0s, output, clip_at_ms(1'000));
    // The event's actions listen too, but only hear of a file the event keeps.
    auto for_actions = listen_to_clip(recorder);
    feed(buffer, recorder, 1'500, 1'500, 500);
    {
        std::lock_guard lock(mutex);
        // NothingYet shows that no outcome had been sent when the event stopped listening, so the
        // later send finds no taker.
        EXPECT_EQ(reply.close().state, State::NothingYet);
        closed = true;
    }
    changed.notify_all();
    threads.join();
    // Proves that the encoder did write the file, so its absence below means it was removed and
    // not that it never existed.
    EXPECT_TRUE(written);
    EXPECT_FALSE(std::filesystem::exists(output));
    const auto heard = for_actions.try_receive();
    EXPECT_EQ(heard.state, State::Replied);
    EXPECT_EQ(heard.reply, ClipReply(std::unexpected(std::string(kClipGivenUp)))) << "never saved without a stored path";
}

}  // namespace
}  // namespace vistrel

namespace vistrel {
namespace {

using namespace std::chrono_literals;

// With VISTREL_DEBUG the recorder tells what it does, in lines whose literal parts are fixed.
TEST(ClipDebugLines, NameTheRequestEveryTenthFrameAndEachWaitersReply) {
    testing::ClipLogLines logs(true);
    ClipRecorder recorder{"ffmpeg",
                          {.encode = [](auto&&...) -> std::expected<void, std::string> { return {}; },
                           .launch = [](std::function<void()> work) -> std::expected<void, platform::Error> {
                               work();
                               return {};
                           }}};
    PreRecordBuffer buffer;
    // Three frames at 0, 100 and 200, the ring=3 of both request lines. The first request takes
    // them all as its lead-in.
    for (std::int64_t ms = 0; ms < 300; ms += 100) push_pre_record(buffer, testing::frame_at_ms(ms));
    auto first = request_clip(recorder, buffer, 10s, 2s, "/c/a.mp4", testing::clip_at_ms(300));
    auto second = request_clip(recorder, buffer, 0s, 2s, "/c/b.mp4", testing::clip_at_ms(300));
    (void)second.close();
    // The count includes the lead-in: 3 frames plus 7 pushed (300 to 900) make the tenth, with 2.3
    // − 0.9 = 1.4 s left; the twentieth is at 1'900, with 0.4 s left. The frame at 2'300 is the
    // 24th and completes the clip, so there is no third push line.
    for (std::int64_t ms = 300; ms <= 2300; ms += 100) push_clip_frame(recorder, testing::frame_at_ms(ms));
    const auto lines = logs.at(log::Level::Debug);
    // Matches the whole list in order, so an additional debug line fails the test too. The last
    // line says false because the second receiver was closed before the clip was done.
    EXPECT_THAT(lines, ::testing::ElementsAre("clip request: active=false ring=3 pre=10s post=2s",
                                              "clip request: active=true ring=3 pre=0s post=2s",
                                              "clip push: frames=10 remaining=1.400s",
                                              "clip push: frames=20 remaining=0.400s",
                                              "clip done /c/a.mp4 -> waiter send true",
                                              "clip done /c/a.mp4 -> waiter send false"));
}

}  // namespace
}  // namespace vistrel
