#pragma once

// The one-message channel that carries a clip's outcome from its encoder thread back to the pipeline
// thread: one per event that asked for the clip.
//
// The receiver never blocks. It tells three things apart: nothing has arrived yet, the outcome has
// arrived, and the sender went away without sending (its encoder was dropped). Closing the receiver
// (or destroying it) is atomic with a send: either the send lands before the close and close() hands
// the outcome back, or send() learns that nobody listens. So exactly one side owns a finished file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vistrel {

// The path of the written clip file, or none when the clip failed.
using ClipReply = std::optional<std::filesystem::path>;

// The reply as debug lines show it: the path, or "none".
[[nodiscard]] std::string clip_reply_text(const ClipReply& reply);

namespace clip_channel_detail {
struct Slot;
}

class ClipReplySender {
public:
    ClipReplySender() = default;
    ClipReplySender(ClipReplySender&&) noexcept = default;
    ClipReplySender& operator=(ClipReplySender&& other) noexcept;
    ClipReplySender(const ClipReplySender&) = delete;
    ClipReplySender& operator=(const ClipReplySender&) = delete;
    // Dropping a sender that has not sent tells the receiver "sender gone".
    ~ClipReplySender();

    // Hands over the outcome; answers whether the receiver still listened. The sender is spent
    // afterwards (a second send answers false).
    bool send(ClipReply reply);

private:
    friend std::pair<ClipReplySender, class ClipReplyReceiver> make_clip_channel();
    explicit ClipReplySender(std::shared_ptr<clip_channel_detail::Slot> slot) : slot_(std::move(slot)) {}
    void release();

    std::shared_ptr<clip_channel_detail::Slot> slot_;
};

class ClipReplyReceiver {
public:
    enum class State {
        nothing_yet,  // the clip is still being recorded or encoded
        replied,      // the outcome is in `reply`
        sender_gone,  // the sender was dropped without a reply; none will come
    };
    struct Received {
        State state = State::nothing_yet;
        ClipReply reply{};
    };

    ClipReplyReceiver() = default;
    ClipReplyReceiver(ClipReplyReceiver&&) noexcept = default;
    ClipReplyReceiver& operator=(ClipReplyReceiver&& other) noexcept;
    ClipReplyReceiver(const ClipReplyReceiver&) = delete;
    ClipReplyReceiver& operator=(const ClipReplyReceiver&) = delete;
    ~ClipReplyReceiver();

    // Looks without waiting. A reply is handed out once; after that, and after "sender gone", the
    // answer stays "sender gone".
    [[nodiscard]] Received try_receive();

    // Stops listening and hands back a reply that arrived before, if any; a later send answers false.
    [[nodiscard]] Received close();

private:
    friend std::pair<ClipReplySender, ClipReplyReceiver> make_clip_channel();
    explicit ClipReplyReceiver(std::shared_ptr<clip_channel_detail::Slot> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<clip_channel_detail::Slot> slot_;
};

[[nodiscard]] std::pair<ClipReplySender, ClipReplyReceiver> make_clip_channel();

}  // namespace vistrel
