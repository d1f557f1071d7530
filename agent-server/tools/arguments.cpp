#include "tools/arguments.hpp"

#include <limits>

namespace vistrel::mcp {

std::optional<std::uint64_t> arg_unsigned(const json::Value& arguments, std::string_view key) {
    const json::Value* v = arguments.find(key);
    if (v == nullptr) return std::nullopt;
    if (const std::uint64_t* u = v->get_u64()) return *u;
    return std::nullopt;
}

std::optional<std::int64_t> arg_signed(const json::Value& arguments, std::string_view key) {
    const json::Value* v = arguments.find(key);
    if (v == nullptr) return std::nullopt;
    if (const std::int64_t* i = v->get_i64()) return *i;
    if (const std::uint64_t* u = v->get_u64(); u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

std::optional<double> arg_number(const json::Value& arguments, std::string_view key) {
    const json::Value* v = arguments.find(key);
    if (v == nullptr) return std::nullopt;
    if (const double* d = v->get_f64()) return *d;
    if (const std::uint64_t* u = v->get_u64()) return static_cast<double>(*u);
    if (const std::int64_t* i = v->get_i64()) return static_cast<double>(*i);
    if (const float* f = v->get_f32()) return static_cast<double>(*f);
    return std::nullopt;
}

const std::string* arg_text(const json::Value& arguments, std::string_view key) {
    const json::Value* v = arguments.find(key);
    return v != nullptr ? v->get_string() : nullptr;
}

}  // namespace vistrel::mcp
