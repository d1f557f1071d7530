#include "platform/address_mask.hpp"

namespace vistrel::platform {

namespace {

bool ends_address(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
        case '"': case '\'': case '<': case '>': case '`': case '\0':
            return true;
        default:
            return false;
    }
}

// "a=1&b&c=" → "a=***&***&c=": every value hidden, names kept so the message still says what was sent.
std::string mask_query(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t amp = query.find('&', pos);
        const std::string_view piece = query.substr(pos, amp == std::string_view::npos ? query.npos : amp - pos);
        if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            out.append(piece.substr(0, eq + 1));
            if (eq + 1 < piece.size()) out += "***";
        } else if (!piece.empty()) {
            out += "***";
        }
        if (amp == std::string_view::npos) break;
        out += '&';
        pos = amp + 1;
    }
    return out;
}

// An address after its scheme, cut into its secret-bearing parts.
struct AddressParts {
    std::string_view user_info;   // before the last "@"; empty when there is none
    std::string_view location;    // host and path (from the "@" on, when there is one)
    std::string_view query;       // after the first "?" of the rest, up to "#"
    std::string_view fragment;    // from "#" on
    bool has_query = false;
};

AddressParts split_address(std::string_view address) {
    AddressParts parts;
    const std::size_t at = address.rfind('@');
    if (at != std::string_view::npos) parts.user_info = address.substr(0, at);
    const std::string_view rest = at == std::string_view::npos ? address : address.substr(at);
    const std::size_t q = rest.find('?');
    parts.location = rest.substr(0, q);
    if (q == std::string_view::npos) return parts;
    parts.has_query = true;
    const std::size_t hash = rest.find('#', q);
    parts.query = rest.substr(q + 1, hash == std::string_view::npos ? rest.npos : hash - q - 1);
    if (hash != std::string_view::npos) parts.fragment = rest.substr(hash);
    return parts;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string mask_address_secrets(std::string_view text, std::string_view own_address) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t scheme_end = text.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        const std::size_t start = scheme_end + 3;
        std::size_t end = start;
        while (end < text.size() && !ends_address(text[end])) ++end;
        if (end > start && text[end - 1] == ':') --end;
        const AddressParts parts = split_address(text.substr(start, end - start));
        out.append(text.substr(pos, start - pos));
        if (!parts.user_info.empty()) out += "***";
        out.append(parts.location);
        if (parts.has_query) {
            out += '?';
            out += mask_query(parts.query);
        }
        out.append(parts.fragment);
        pos = end;
    }
    out.append(text.substr(pos));

    if (own_address.empty()) return out;
    const std::size_t scheme = own_address.find("://");
    const AddressParts own = split_address(scheme == std::string_view::npos ? own_address : own_address.substr(scheme + 3));
    if (own.user_info.find(':') != std::string_view::npos) replace_all(out, own.user_info, "***");
    if (const std::string masked = mask_query(own.query); masked != own.query) replace_all(out, own.query, masked);
    return out;
}

}  // namespace vistrel::platform
