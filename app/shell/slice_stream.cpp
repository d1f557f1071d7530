#include "app/shell/slice_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

struct VistrelSliceStream {
    GInputStream parent_instance;
    int fd;
    guint64 offset;
    guint64 left;
};

struct VistrelSliceStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VistrelSliceStream, vistrel_slice_stream, G_TYPE_INPUT_STREAM)

VistrelSliceStream* as_slice(void* object) { return static_cast<VistrelSliceStream*>(object); }

void close_fd(VistrelSliceStream* self) {
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
}

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    VistrelSliceStream* self = as_slice(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error) != FALSE) return -1;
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
    self->left = n == 0 ? 0 : self->left - static_cast<guint64>(n);
    return n;
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
    close_fd(as_slice(stream));
    return TRUE;
}

void slice_finalize(GObject* object) {
    close_fd(as_slice(object));
    G_OBJECT_CLASS(vistrel_slice_stream_parent_class)->finalize(object);
}

void vistrel_slice_stream_class_init(VistrelSliceStreamClass* klass) {
    GInputStreamClass* stream_class = G_INPUT_STREAM_CLASS(klass);
    stream_class->read_fn = slice_read;
    stream_class->close_fn = slice_close;
    G_OBJECT_CLASS(klass)->finalize = slice_finalize;
}

void vistrel_slice_stream_init(VistrelSliceStream* self) {
    self->fd = -1;
    self->offset = 0;
    self->left = 0;
}

}  // namespace

namespace vistrel::app {

GInputStream* slice_input_stream(int fd, std::uint64_t offset, std::uint64_t length) {
    auto* self = as_slice(g_object_new(vistrel_slice_stream_get_type(), nullptr));
    self->fd = fd;
    self->offset = offset;
    self->left = length;
    return G_INPUT_STREAM(self);
}

}  // namespace vistrel::app
