#include "actions/action_kinds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/fd.hpp"

namespace vistrel {

namespace {

// One lock per log file, shared by every worker of every runner: the "is it new?" test and the write
// of header and line happen as one step, so two jobs never both write the header.
// Never destroyed: detached workers may still be appending while the program exits.
std::mutex& lock_for(const std::filesystem::path& path) {
    static auto* guard = new std::mutex;
    static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(path, ec);
    const std::string name = ec ? path.lexically_normal().string() : key.string();
    std::lock_guard lock(*guard);
    auto& slot = (*locks)[name];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace

std::expected<void, std::string> append_log(const std::filesystem::path& path, std::string_view header,
                                            std::string_view line) {
    std::lock_guard lock(lock_for(path));
    struct stat st {};
    const bool is_new = ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
    std::string text;
    if (is_new) text += header;
    text += line;
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(platform::os_error(errno).message);
    // O_APPEND makes the one write land whole at the end, also beside other programs appending.
    if (auto written = platform::write_all(fd.get(), text); !written) return std::unexpected(written.error().message);
    return {};
}

}  // namespace vistrel
