/*
 * Checks the clip channel's promises: the three answers a look can give, a reply handed out once,
 * and agreement between both ends on who keeps the outcome. Most cases run on one thread in a
 * fixed order; the last one races a send against a close. The paths are plain values, and no file
 * is opened.
 */
#include "clips/clip_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vistrel {
namespace {

using State = ClipReplyReceiver::State;

TEST(ClipChannel, TellsNothingYetFromAReplyFromSenderGone) {
    auto [sender, receiver] = make_clip_channel();
    EXPECT_EQ(receiver.try_receive().state, State::NothingYet);
    EXPECT_EQ(receiver.try_receive().state, State::NothingYet) << "looking takes nothing away";

    ASSERT_TRUE(sender.send(std::filesystem::path("/clips/a.mp4")));
    const auto got = receiver.try_receive();
    EXPECT_EQ(got.state, State::Replied);
    EXPECT_EQ(got.reply, std::filesystem::path("/clips/a.mp4"));
    // One message: once handed out, the channel is spent.
    EXPECT_EQ(receiver.try_receive().state, State::SenderGone);
    EXPECT_FALSE(sender.send(std::unexpected(std::string("failed")))) << "a spent sender sends nothing";
}

// An error inside the reply is still a delivered outcome, so the state is Replied and only `reply`
// tells that there is no clip.
TEST(ClipChannel, NoClipIsAReplyNotADisconnection) {
    auto [sender, receiver] = make_clip_channel();
    ASSERT_TRUE(sender.send(std::unexpected(std::string("failed"))));
    const auto got = receiver.try_receive();
    EXPECT_EQ(got.state, State::Replied);
    EXPECT_FALSE(got.reply.has_value());
}

TEST(ClipChannel, DroppedSenderIsSenderGone) {
    auto [sender, receiver] = make_clip_channel();
    { ClipReplySender gone = std::move(sender); }
    EXPECT_EQ(receiver.try_receive().state, State::SenderGone);
}

TEST(ClipChannel, SendToAClosedReceiverAnswersFalse) {
    auto [sender, receiver] = make_clip_channel();
    // NothingYet, not SenderGone: the sender is still alive when the receiver closes.
    EXPECT_EQ(receiver.close().state, State::NothingYet);
    EXPECT_FALSE(sender.send(std::filesystem::path("/clips/late.mp4")));

    auto [sender2, receiver2] = make_clip_channel();
    { ClipReplyReceiver gone = std::move(receiver2); }
    // Moving the receiver into a scope that ends destroys it, which must count as closing.
    EXPECT_FALSE(sender2.send(std::unexpected(std::string("failed"))));
}

TEST(ClipChannel, CloseHandsBackAReplyThatAlreadyArrived) {
    auto [sender, receiver] = make_clip_channel();
    ASSERT_TRUE(sender.send(std::filesystem::path("/clips/just-in-time.mp4")));
    const auto last = receiver.close();
    EXPECT_EQ(last.state, State::Replied);
    EXPECT_EQ(last.reply, std::filesystem::path("/clips/just-in-time.mp4"));
}

// Sender and receiver race from two threads: exactly one side ends up owning the outcome.
TEST(ClipChannel, SendAndCloseAcrossThreadsNeverBothWinOrBothLose) {
    // Either order may win a round, so many rounds give both a chance to occur.
    for (int round = 0; round < 200; ++round) {
        auto [sender, receiver] = make_clip_channel();
        bool listened = false;
        std::thread encoder([&listened, s = std::move(sender)]() mutable {
            listened = s.send(std::filesystem::path("/clips/x.mp4"));
        });
        const auto last = receiver.close();
        // `listened` is a plain bool written by the other thread; only after the join may it be
        // read.
        encoder.join();
        // Two results are valid: true with Replied, or false with NothingYet when the close came
        // first.
        EXPECT_EQ(listened, last.state == State::Replied) << "round " << round;
    }
}

}  // namespace
}  // namespace vistrel
