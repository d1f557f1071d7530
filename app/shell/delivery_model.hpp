#pragma once

// A stand-in for WebKit reading media answers, for the tests and the benchmark: streams are read
// in 8 KiB asynchronous reads on the calling thread's main loop, each chunk copied into a queue to
// the "web process", which takes `drain_per_tick` bytes every millisecond. Fences travel in the same
// queue and pass once everything before them was taken, as messages to a page do.

#include "app/shell/delivery_window.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vistrel::app::testing {

class DeliveryModel {
public:
    // At least one chunk (8 KiB) a tick.
    explicit DeliveryModel(std::size_t drain_per_tick) : drain_per_tick_(std::max<std::size_t>(drain_per_tick, 8192)) {}

    // The fence a DeliveryWindow sends through this model.
    DeliveryWindow::Fence fence() {
        return [this](std::function<void()> passed) { queue_.emplace_back(std::move(passed)); };
    }

    // Reads every stream to its end; answers what each delivered, in order (empty without
    // `keep_delivered`, as a web process handing the bytes on). Runs the default main context until
    // all are read and taken.
    std::vector<std::string> run(const std::vector<GInputStream*>& streams, bool keep_delivered = true) {
        keep_delivered_ = keep_delivered;
        delivered_.assign(streams.size(), {});
        readers_.clear();
        for (std::size_t i = 0; i < streams.size(); ++i) {
            readers_.push_back(std::make_unique<Reader>(Reader{this, streams[i], i, {}, false}));
            read_next(*readers_.back());
        }
        const guint tick = g_timeout_add(1, &DeliveryModel::on_tick, this);
        while (!finished()) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        return delivered_;
    }

    // The most bytes ever queued to the web process at once.
    [[nodiscard]] std::size_t peak_queued() const { return peak_queued_; }

private:
    struct Reader {
        DeliveryModel* model;
        GInputStream* stream;
        std::size_t index;
        std::array<char, 8192> buffer;
        bool done;
    };
    struct Chunk {
        std::size_t reader;
        std::vector<char> bytes;
    };
    using Item = std::variant<Chunk, std::function<void()>>;

    static void read_next(Reader& reader) {
        g_input_stream_read_async(reader.stream, reader.buffer.data(), reader.buffer.size(), G_PRIORITY_DEFAULT, nullptr,
                                  &DeliveryModel::on_read, &reader);
    }
    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto& reader = *static_cast<Reader*>(data);
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        if (n <= 0) {
            reader.done = true;
            return;
        }
        DeliveryModel& model = *reader.model;
        model.queue_.emplace_back(Chunk{reader.index, std::vector<char>(reader.buffer.data(), reader.buffer.data() + n)});
        model.queued_ += static_cast<std::size_t>(n);
        model.peak_queued_ = std::max(model.peak_queued_, model.queued_);
        read_next(reader);
    }
    static gboolean on_tick(gpointer data) {
        auto& model = *static_cast<DeliveryModel*>(data);
        std::size_t budget = model.drain_per_tick_;
        while (!model.queue_.empty()) {
            if (auto* chunk = std::get_if<Chunk>(&model.queue_.front())) {
                if (budget < chunk->bytes.size()) break;
                budget -= chunk->bytes.size();
                model.queued_ -= chunk->bytes.size();
                if (model.keep_delivered_) model.delivered_[chunk->reader].append(chunk->bytes.data(), chunk->bytes.size());
                model.queue_.pop_front();
            } else {
                auto passed = std::move(std::get<std::function<void()>>(model.queue_.front()));
                model.queue_.pop_front();
                passed();
            }
        }
        return G_SOURCE_CONTINUE;
    }
    bool finished() const {
        return queue_.empty() && std::all_of(readers_.begin(), readers_.end(), [](const auto& r) { return r->done; });
    }

    std::size_t drain_per_tick_;
    bool keep_delivered_ = true;
    std::deque<Item> queue_;
    std::size_t queued_ = 0;
    std::size_t peak_queued_ = 0;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::vector<std::string> delivered_;
};

}  // namespace vistrel::app::testing
