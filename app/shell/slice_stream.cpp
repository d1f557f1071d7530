/*
 * Serves one byte range of an open file as a GObject subclass of GInputStream. All reading happens
 * in slice_read; the asynchronous pair wraps it in a GTask that runs on a worker thread, started
 * at once or when the delivery window opens. The finish step then reports the bytes to that
 * window. No lock guards the offset and the remaining count, although different threads may change
 * them: GInputStream permits one pending operation at a time, so reads must come through its
 * public functions.
 */
#include "app/shell/slice_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

struct VistrelSliceStream {
    GInputStream parent_instance;
    int fd;
    guint64 offset;
    guint64 left;
    // A pointer to a shared_ptr, because GObject allocates the instance as raw memory and runs no
    // C++ constructor or destructor for its fields.
    std::shared_ptr<vistrel::app::DeliveryWindow>* window;  // owned; null: reads never wait
};

struct VistrelSliceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VistrelSliceStream, vistrel_slice_stream, G_TYPE_INPUT_STREAM)

VistrelSliceStream* as_slice(void* object) { return static_cast<VistrelSliceStream*>(object); }

// Reached from both close and finalize: the -1 keeps a second call from closing a number the
// system may have given to another file.
void close_fd(VistrelSliceStream* self) {
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
}

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    VistrelSliceStream* self = as_slice(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error) != FALSE) return -1;
    // The minimum is taken in 64 bits, so a remainder larger than size_t is not cut before it is
    // compared.
    const auto want = static_cast<std::size_t>(std::min<guint64>(count, self->left));
    if (want == 0 || self->fd < 0) return 0;
    ssize_t n = 0;
    do {
        n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int code = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
        return -1;
    }
    self->offset += static_cast<guint64>(n);
    // Zero bytes here means the file ended before the range did; clearing the remainder makes
    // later reads end without touching the file. With 1000 bytes asked at 99,990 of a 100,000-byte
    // file and reads of 4, the results are 4, 4, 2, then 0.
    self->left = n == 0 ? 0 : self->left - static_cast<guint64>(n);
    return n;
}

struct ReadJob {
    void* buffer;
    gsize count;
};

void read_in_thread(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
    const auto* job = static_cast<const ReadJob*>(data);
    GError* error = nullptr;
    const gssize n = slice_read(G_INPUT_STREAM(source), job->buffer, job->count, cancellable, &error);
    if (n < 0) {
        g_task_return_error(task, error);
    } else {
        g_task_return_int(task, n);
    }
}

// WebKit reads the answer this way, on the main thread: the read itself runs on GIO's worker
// threads (a slow disk never stalls the window), and it only starts while the window is open.
void slice_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer user_data) {
    // The task holds a reference to the stream, which therefore outlives any wait for the window.
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_set_priority(task, priority);
    g_task_set_task_data(task, new ReadJob{buffer, count}, [](gpointer data) { delete static_cast<ReadJob*>(data); });
    // Must run exactly once: it drops the creation reference, after g_task_run_in_thread has taken
    // its own.
    auto start = [task] {
        g_task_run_in_thread(task, read_in_thread);
        g_object_unref(task);
    };
    VistrelSliceStream* self = as_slice(stream);
    if (self->window != nullptr) {
        (*self->window)->when_open(std::move(start));
    } else {
        start();
    }
}

gssize slice_read_finish(GInputStream* stream, GAsyncResult* result, GError** error) {
    const gssize n = g_task_propagate_int(G_TASK(result), error);
    VistrelSliceStream* self = as_slice(stream);
    // End of data and errors hand nothing over. Synchronous reads do not pass here, so the window
    // never counts them.
    if (n > 0 && self->window != nullptr) (*self->window)->handed(static_cast<std::size_t>(n));
    return n;
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
    close_fd(as_slice(stream));
    return TRUE;
}

void slice_finalize(GObject* object) {
    VistrelSliceStream* self = as_slice(object);
    close_fd(self);
    delete self->window;
    self->window = nullptr;
    G_OBJECT_CLASS(vistrel_slice_stream_parent_class)->finalize(object);
}

void vistrel_slice_stream_class_init(VistrelSliceStreamClass* klass) {
    GInputStreamClass* stream_class = G_INPUT_STREAM_CLASS(klass);
    stream_class->read_fn = slice_read;
    stream_class->read_async = slice_read_async;
    stream_class->read_finish = slice_read_finish;
    stream_class->close_fn = slice_close;
    G_OBJECT_CLASS(klass)->finalize = slice_finalize;
}

void vistrel_slice_stream_init(VistrelSliceStream* self) {
    // GObject memory starts zeroed, and 0 is a valid descriptor.
    self->fd = -1;
    self->offset = 0;
    self->left = 0;
    self->window = nullptr;
}

}  // namespace

namespace vistrel::app {

GInputStream* slice_input_stream(int fd, std::uint64_t offset, std::uint64_t length,
                                 std::shared_ptr<DeliveryWindow> window) {
    auto* self = as_slice(g_object_new(vistrel_slice_stream_get_type(), nullptr));
    self->fd = fd;
    self->offset = offset;
    self->left = length;
    if (window) self->window = new std::shared_ptr<DeliveryWindow>(std::move(window));
    return G_INPUT_STREAM(self);
}

}  // namespace vistrel::app
