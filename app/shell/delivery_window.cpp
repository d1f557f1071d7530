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

void DeliveryWindow::send_fence() {
    fence_out_ = true;
    const std::size_t covered = unconfirmed_;
    fence_([self = shared_from_this(), covered] {
        self->unconfirmed_ -= covered;
        self->fence_out_ = false;
        // Resumed reads hand over more (each `handed` sends the next fence when needed).
        while (!self->waiting_.empty() && self->open()) {
            auto resume = std::move(self->waiting_.front());
            self->waiting_.pop_front();
            resume();
        }
        if (!self->fence_out_ && (self->unconfirmed_ >= self->limit_ / 4 || !self->waiting_.empty())) {
            self->send_fence();
        }
    });
}

}  // namespace vistrel::app
