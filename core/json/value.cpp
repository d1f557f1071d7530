#include "json/value.hpp"

#include <algorithm>

namespace vistrel::json {

Value Value::object() {
    Value v;
    v.data_ = Object{};
    return v;
}

Value Value::object_from_members(Object members) {
    Value v;
    v.data_ = std::move(members);
    return v;
}

Kind Value::kind() const {
    switch (data_.index()) {
        case 0:
            return Kind::Null;
        case 1:
            return Kind::Bool;
        case 2:
        case 3:
        case 4:
        case 5:
            return Kind::Number;
        case 6:
            return Kind::String;
        case 7:
            return Kind::Array;
        case 8:
            return Kind::Object;
        default:
            return Kind::Raw;
    }
}

bool Value::is_number() const { return kind() == Kind::Number; }

Value& Value::set(std::string_view key, Value value) {
    if (is_null()) {
        data_ = Object{};
    }
    auto* members = std::get_if<Object>(&data_);
    if (members == nullptr) {
        // Setting a key on a scalar is a programming error; keep the value unchanged rather than crash.
        return *this;
    }
    // Keys stay sorted by byte (std::string compares as unsigned char), so lookups and writing need
    // no further sorting.
    auto it = std::lower_bound(members->begin(), members->end(), key,
                               [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
    if (it != members->end() && it->key == key) {
        it->value = std::move(value);
    } else {
        members->insert(it, Member{std::string(key), std::move(value), 0});
    }
    return *this;
}

const Value* Value::find(std::string_view key) const {
    const auto* members = std::get_if<Object>(&data_);
    if (members == nullptr) {
        return nullptr;
    }
    // From the back: a document object holding a key twice answers with the last one, as the
    // command bridge does.
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
        if (it->key == key) {
            return &it->value;
        }
    }
    return nullptr;
}

Value& Value::push(Value value) {
    if (is_null()) {
        data_ = Array{};
    }
    if (auto* items = std::get_if<Array>(&data_)) {
        items->push_back(std::move(value));
    }
    return *this;
}

}  // namespace vistrel::json
