#include "app/shell/delivery_window.hpp"

#include <utility>

namespace vistrel::app {

void DeliveryWindow::handed(std::size_t n) {
    unconfirmed_ += n;
    // A fence per quarter of the window: the next quarters flow while it is out.
    if (!fence_out_ && unconfirmed_ >= limit_ / 4) send_fence();
}

void DeliveryWindow::when_open(std::function<void()> resume) {
    if (open() && waiting_.empty()) {
        resume();
        return;
    }
    waiting_.push_back(std::move(resume));
    // Whoever waits is woken by a fence's answer: one is always out while anyone waits.
    if (!fence_out_) send_fence();
}

DeliveryWindow::~DeliveryWindow() {
    if (patience_timer_ != 0) g_source_remove(patience_timer_);
}

void DeliveryWindow::send_fence() {
    fence_out_ = true;
    const std::size_t covered = unconfirmed_;
    const std::uint64_t seq = ++fence_seq_;
    // The timer holds the window weakly: a window gone takes its timer with it (see the destructor),
    // and the weak reference keeps a timer firing during that teardown harmless.
    struct Tick {
        std::weak_ptr<DeliveryWindow> window;
        std::uint64_t seq;
        std::size_t covered;
    };
    patience_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(patience_.count()),
        [](gpointer data) -> gboolean {
            const auto* tick = static_cast<const Tick*>(data);
            if (auto self = tick->window.lock()) {
                self->patience_timer_ = 0;
                self->settle(tick->seq, tick->covered);
            }
            return G_SOURCE_REMOVE;
        },
        new Tick{weak_from_this(), seq, covered}, [](gpointer data) { delete static_cast<Tick*>(data); });
    fence_([self = shared_from_this(), seq, covered] { self->settle(seq, covered); });
}

void DeliveryWindow::settle(std::uint64_t seq, std::size_t covered) {
    if (!fence_out_ || seq != fence_seq_) return;
    if (patience_timer_ != 0) {
        g_source_remove(patience_timer_);
        patience_timer_ = 0;
    }
    unconfirmed_ -= covered;
    fence_out_ = false;
    // Resumed reads hand over more (each `handed` sends the next fence when needed).
    while (!waiting_.empty() && open()) {
        auto resume = std::move(waiting_.front());
        waiting_.pop_front();
        resume();
    }
    if (!fence_out_ && (unconfirmed_ >= limit_ / 4 || !waiting_.empty())) send_fence();
}

}  // namespace vistrel::app
