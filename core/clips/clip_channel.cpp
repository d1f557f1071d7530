/*
 * Passes one clip outcome between two threads through a slot that sender and receiver share. Every
 * look at or change to the slot happens under its mutex, so a send and a close are strictly
 * ordered and the first one decides who keeps the outcome. A waiting callback is moved out under
 * the lock and run or dropped after it, and each end lets go of the slot once it is finished.
 */
#include "clips/clip_channel.hpp"

#include <mutex>
#include <utility>

namespace vistrel {

namespace detail {

struct Slot {
    std::mutex mutex;
    // Guarded by `mutex`.
    std::optional<ClipReply> reply;
    // Also false after a successful send, so readers must check `reply` before taking this to mean
    // that none will come.
    bool sender_alive = true;
    bool receiver_alive = true;
    // Run once, outside the lock, when the sender sends or goes away.
    std::function<void()> wake;
};

}  // namespace detail

std::string clip_reply_text(const ClipReply& reply) {
    return reply ? reply->string() : "none (" + reply.error() + ")";
}

std::pair<ClipReplySender, ClipReplyReceiver> make_clip_channel() {
    auto slot = std::make_shared<detail::Slot>();
    return {ClipReplySender(slot), ClipReplyReceiver(slot)};
}

ClipReplySender& ClipReplySender::operator=(ClipReplySender&& other) noexcept {
    if (this != &other) {
        // The channel held until now is ended first, so its receiver learns that no reply will
        // come.
        release();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ClipReplySender::~ClipReplySender() { release(); }

void ClipReplySender::release() {
    if (!slot_) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->sender_alive = false;
        wake = std::move(slot_->wake);
        slot_->wake = nullptr;
    }
    // Must follow the locked block: the mutex lives in the slot, which this may destroy. The
    // callback then runs with this sender already spent.
    slot_.reset();
    if (wake) wake();
}

bool ClipReplySender::send(ClipReply reply) {
    if (!slot_) return false;
    bool listened = false;
    std::function<void()> wake;
    {
        std::lock_guard lock(slot_->mutex);
        if (slot_->receiver_alive) {
            slot_->reply = std::move(reply);
            listened = true;
        }
        slot_->sender_alive = false;
        wake = std::move(slot_->wake);
        slot_->wake = nullptr;
    }
    slot_.reset();
    if (wake) wake();
    return listened;
}

ClipReplyReceiver& ClipReplyReceiver::operator=(ClipReplyReceiver&& other) noexcept {
    if (this != &other) {
        (void)close();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ClipReplyReceiver::~ClipReplyReceiver() { (void)close(); }

ClipReplyReceiver::Received ClipReplyReceiver::try_receive() {
    if (!slot_) return {State::SenderGone, {}};
    std::lock_guard lock(slot_->mutex);
    if (slot_->reply) {
        Received received{State::Replied, std::move(*slot_->reply)};
        slot_->reply.reset();
        // The sender is already marked gone and the reply is now empty, so the next look answers
        // SenderGone.
        slot_->receiver_alive = false;
        return received;
    }
    if (!slot_->sender_alive) return {State::SenderGone, {}};
    return {State::NothingYet, {}};
}

ClipReplyReceiver::Received ClipReplyReceiver::close() {
    if (!slot_) return {State::SenderGone, {}};
    Received received;
    std::function<void()> wake;
    {
        std::lock_guard lock(slot_->mutex);
        if (slot_->reply) {
            received = {State::Replied, std::move(*slot_->reply)};
            slot_->reply.reset();
        } else if (!slot_->sender_alive) {
            received.state = State::SenderGone;
        }
        slot_->receiver_alive = false;
        // Dropped outside the lock: the callback may own this very receiver's job.
        wake = std::move(slot_->wake);
        slot_->wake = nullptr;
    }
    slot_.reset();
    return received;
}

void ClipReplyReceiver::when_settled(std::function<void()> wake) {
    if (!slot_) {
        wake();
        return;
    }
    {
        std::lock_guard lock(slot_->mutex);
        // Checking and storing under one lock leaves no gap in which a send could settle the
        // channel and miss the callback.
        if (!slot_->reply && slot_->sender_alive) {
            slot_->wake = std::move(wake);
            return;
        }
    }
    wake();
}

}  // namespace vistrel
