#pragma once

// The one-message channel that carries a clip's outcome from its encoder thread back to the pipeline
// thread: one per event that asked for the clip.
//
// The receiver never blocks. It tells three things apart: nothing has arrived yet, the outcome has
// arrived, and the sender went away without sending (its encoder was dropped). Closing the receiver
// (or destroying it) is atomic with a send: either the send lands before the close and close() hands
// the outcome back, or send() learns that nobody listens. So exactly one side owns a finished file.
//
// A receiver that is not polled (an action job parked until its clip is done) can ask to be woken
// instead: when_settled runs its callback once, on the sender's thread, as soon as the outcome is sent
// or the sender goes away.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vistrel {

// The path of the written clip file, or the reason there is none.
using ClipReply = std::expected<std::filesystem::path, std::string>;

// The reply as debug lines show it: the path, or "none ({reason})".
[[nodiscard]] std::string clip_reply_text(const ClipReply& reply);

namespace detail {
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
    explicit ClipReplySender(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
    void release();

    std::shared_ptr<detail::Slot> slot_;
};

class ClipReplyReceiver {
public:
    enum class State {
        NothingYet,  // the clip is still being recorded or encoded
        Replied,      // the outcome is in `reply`
        SenderGone,  // the sender was dropped without a reply; none will come
    };
    struct Received {
        State state = State::NothingYet;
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

    // Runs `wake` once when the outcome is there or the sender went away: at once on this thread when
    // that has already happened, else on the sender's thread (never under the channel's lock). The
    // receiver keeps listening; try_receive then answers. A second call replaces a callback not yet run.
    void when_settled(std::function<void()> wake);

private:
    friend std::pair<ClipReplySender, ClipReplyReceiver> make_clip_channel();
    explicit ClipReplyReceiver(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<detail::Slot> slot_;
};

[[nodiscard]] std::pair<ClipReplySender, ClipReplyReceiver> make_clip_channel();

}  // namespace vistrel
