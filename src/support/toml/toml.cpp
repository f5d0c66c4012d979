// The one place that includes toml++. It is used header-only so nothing links
// a shared build of it, and without exceptions so a bad document is a value.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
// With formatters off, dates and times become text through format_date, format_time and
// format_offset below.
#define TOML_ENABLE_FORMATTERS 0
// The parser recurses about a kilobyte per nested array or inline table;
// this keeps it well inside a small thread stack.
#define TOML_MAX_NESTED_VALUES 64
#include <toml++/toml.h>

#include "support/toml/toml.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace tolvane::toml {

const Value* Value::get(std::string_view key) const {
    if (kind != Kind::Table) return nullptr;
    // The binary search relies on convert having stored the keys in ascending byte order; a
    // missing key gives null.
    auto it = std::lower_bound(keys.begin(), keys.end(), key,
                               [](const std::string& k, std::string_view want) { return std::string_view(k) < want; });
    if (it == keys.end() || *it != key) return nullptr;
    return &items[static_cast<size_t>(it - keys.begin())];
}

const std::string* Value::string() const {
    return kind == Kind::String ? &text : nullptr;
}

namespace {

std::string one_line(std::string_view description, uint64_t line, uint64_t column) {
    // The library names its own configuration macro in one message.
    constexpr std::string_view macro = " (TOML_MAX_NESTED_VALUES)";
    if (size_t at = description.find(macro); at != std::string_view::npos) description = description.substr(0, at);
    std::string out;
    out.reserve(description.size() + 32);
    for (char c : description) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
    return out;
}

// Walks the raw text once, skipping strings and comments, and measures every
// run of dot-separated atoms (a dotted key, or a float or time in a value)
// and how deeply keys and brackets nest. Only keys form runs longer than two,
// so a valid document is never refused for a long run.
class DepthScan {
public:
    // Holds only a view, so the text must outlive the scan.
    explicit DepthScan(std::string_view text) : s_(text) {}

    // Feeds each significant character to the run and depth counters and stops at the first
    // refusal, which it returns; nullopt lets the library parse the text. It only counts, and
    // leaves syntax to the library.
    std::optional<std::string> run() {
        while (i_ < s_.size() && !error_) {
            char c = s_[i_];
            if (c == '\n') {
                end_run();
                bump();
                line_start_ = true;
                continue;
            }
            // Spaces and tabs do not end a run, so `a . b` counts as two components, like `a.b`.
            if (c == ' ' || c == '\t' || c == '\r') {
                bump();
                continue;
            }
            // The comment runs up to the line feed, which the next turn of the loop handles.
            if (c == '#') {
                end_run();
                while (i_ < s_.size() && s_[i_] != '\n') bump();
                continue;
            }
            // Only the first significant character of a line can open a table header.
            bool was_line_start = line_start_;
            line_start_ = false;
            if (c == '"' || c == '\'') {
                atom_start();
                skip_string(c);
                continue;
            }
            // A dot continues a run only right after an atom; a leading dot or `..` ends the run
            // instead.
            if (c == '.') {
                if (in_run_ && !after_dot_) {
                    after_dot_ = true;
                } else {
                    end_run();
                }
                bump();
                continue;
            }
            // The key just measured is remembered, so a bracket opened right after `=` also pays
            // for it.
            if (c == '=') {
                end_run();
                pending_key_ = last_run_;
                last_sig_ = '=';
                bump();
                continue;
            }
            if (c == '[' || c == '{') {
                end_run();
                // A `[` that comes first on its line outside any bracket opens a header, and `[[`
                // counts as one.
                if (c == '[' && frames_.empty() && was_line_start) {
                    header_ = true;
                    header_k_ = 0;
                    bump();
                    if (i_ < s_.size() && s_[i_] == '[') bump();
                    last_sig_ = '[';
                    continue;
                }
                // An inline array or table costs one level, plus the key's components when it
                // follows `key =`. Under `[a.b]` (header_k_ 3), `c.d = [[1]]` charges 3 and then
                // 1, so the atom 1 reaches 3 + 4 + 1 = 8.
                size_t cost = 1 + (last_sig_ == '=' ? pending_key_ : 0);
                frames_.push_back(cost);
                frame_sum_ += cost;
                check_depth(0);
                last_sig_ = c;
                bump();
                continue;
            }
            if (c == ']' || c == '}') {
                end_run();
                // Closing a header makes its component count plus one the base depth of the keys
                // below it, so `[a.b]` gives 3.
                if (header_ && frames_.empty()) {
                    header_ = false;
                    header_k_ = last_run_ + 1;
                } else if (!frames_.empty()) {
                    // The second `]` of `[[a]]`, and any closer with no open frame, finds nothing
                    // to pop and changes nothing.
                    frame_sum_ -= frames_.back();
                    frames_.pop_back();
                }
                last_sig_ = c;
                bump();
                continue;
            }
            if (c == ',') {
                end_run();
                last_sig_ = ',';
                bump();
                continue;
            }
            // Any other stretch of characters is one atom: a bare key, a number, a date or a word.
            atom_start();
            while (i_ < s_.size() && is_atom_char(s_[i_])) bump();
        }
        return error_;
    }

private:
    static bool is_atom_char(char c) {
        switch (c) {
            case ' ': case '\t': case '\r': case '\n': case '#': case '"': case '\'': case '.': case '=':
            case '[': case ']': case '{': case '}': case ',':
                return false;
            default:
                return true;
        }
    }

    // Keeps line_ and col_ one-based; col_ counts code points by skipping continuation bytes.
    void bump() {
        unsigned char b = static_cast<unsigned char>(s_[i_]);
        if (b == '\n') {
            ++line_;
            col_ = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++col_;
        }
        ++i_;
    }

    // Column of the byte at i_: bump() has counted every earlier code point.
    void atom_start() {
        // An atom right after a dot extends the run; any other atom starts a new run of one.
        if (in_run_ && after_dot_) {
            ++run_k_;
            after_dot_ = false;
        } else {
            end_run();
            in_run_ = true;
            run_k_ = 1;
        }
        last_sig_ = 'a';
        // The component limit is checked before the depth, so a 129th component is refused with
        // this message.
        if (run_k_ > kMaxKeyComponents) {
            error_ = one_line("dotted key or table header has more than " + std::to_string(kMaxKeyComponents) +
                                  " components",
                              line_, col_);
            return;
        }
        check_depth(run_k_);
    }

    // Inside header brackets header_k_ is left out, because the header being read replaces the one
    // before it.
    void check_depth(size_t extra) {
        if (error_) return;
        size_t depth = (header_ ? 0 : header_k_) + frame_sum_ + extra;
        if (depth > kMaxDepth) {
            error_ = one_line("keys and values nest more than " + std::to_string(kMaxDepth) + " levels deep", line_,
                              col_);
        }
    }

    // Saves the finished run's length in last_run_ for a following `=` or header closer.
    void end_run() {
        if (in_run_) last_run_ = run_k_;
        in_run_ = false;
        after_dot_ = false;
        run_k_ = 0;
    }

    void skip_string(char quote) {
        // Three quotes open a multi-line string, while `""` followed by anything else is an empty
        // single-line string.
        bool multi = i_ + 2 < s_.size() && s_[i_ + 1] == quote && s_[i_ + 2] == quote;
        if (multi) {
            bump(), bump(), bump();
            while (i_ < s_.size()) {
                // In a basic string a backslash takes the next byte with it, so an escaped quote
                // cannot close the string; literal strings have no escapes.
                if (quote == '"' && s_[i_] == '\\') {
                    bump();
                    if (i_ < s_.size()) bump();
                    continue;
                }
                if (s_[i_] == quote && i_ + 2 < s_.size() && s_[i_ + 1] == quote && s_[i_ + 2] == quote) {
                    bump(), bump(), bump();
                    // Up to two more quotes belong to the string.
                    if (i_ < s_.size() && s_[i_] == quote) bump();
                    if (i_ < s_.size() && s_[i_] == quote) bump();
                    return;
                }
                bump();
            }
            return;
        }
        bump();
        // A single-line string stops at the line feed even when it is unterminated, so one stray
        // quote cannot hide the rest of the text from the scan.
        while (i_ < s_.size() && s_[i_] != '\n') {
            if (quote == '"' && s_[i_] == '\\') {
                bump();
                if (i_ < s_.size() && s_[i_] != '\n') bump();
                continue;
            }
            if (s_[i_] == quote) {
                bump();
                return;
            }
            bump();
        }
    }

    std::string_view s_;
    size_t i_ = 0;
    uint64_t line_ = 1;
    uint64_t col_ = 1;
    // True until the first significant character of the current line.
    bool line_start_ = true;
    bool in_run_ = false;
    bool after_dot_ = false;
    // Atoms in the run being read; last_run_ holds the count of the previous run.
    size_t run_k_ = 0;
    size_t last_run_ = 0;
    // Component count of the key seen at the last `=`.
    size_t pending_key_ = 0;
    // The last significant character; 'a' stands for an atom.
    char last_sig_ = 0;
    bool header_ = false;
    // Base depth set by the last table header: its components plus one.
    size_t header_k_ = 0;
    // Cost of each open inline array or table; frame_sum_ is their total.
    std::vector<size_t> frames_;
    size_t frame_sum_ = 0;
    std::optional<std::string> error_;
};

// Two digits of v modulo 100, so 7 gives "07" and 123 gives "23".
std::string two(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", v % 100);
    return buf;
}

std::string format_date(const ::toml::date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                  static_cast<unsigned>(d.day));
    return buf;
}

std::string format_time(const ::toml::time& t) {
    std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
    // Digits below a microsecond are dropped and a zero fraction is left out, so 123456789 ns
    // prints as .123456 and 500 ns prints nothing.
    unsigned micro = static_cast<unsigned>(t.nanosecond / 1000);
    if (micro != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06u", micro);
        out += buf;
    }
    return out;
}

std::string format_offset(const ::toml::time_offset& o) {
    // The offset in minutes is written as ±HH:MM, so -330 gives -05:30 and zero gives +00:00.
    int minutes = o.minutes;
    char sign = minutes < 0 ? '-' : '+';
    unsigned m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
    return std::string(1, sign) + two(m / 60) + ":" + two(m % 60);
}

// Sets the kind and the one field that kind uses; dates and times go into `text`.
void convert_scalar(const ::toml::node& node, Value& out) {
    switch (node.type()) {
        case ::toml::node_type::string:
            out.kind = Kind::String;
            out.text = node.as_string()->get();
            break;
        case ::toml::node_type::integer:
            out.kind = Kind::Integer;
            out.integer = node.as_integer()->get();
            break;
        case ::toml::node_type::floating_point:
            out.kind = Kind::Float;
            out.number = node.as_floating_point()->get();
            break;
        case ::toml::node_type::boolean:
            out.kind = Kind::Boolean;
            out.boolean = node.as_boolean()->get();
            break;
        case ::toml::node_type::date:
            out.kind = Kind::Datetime;
            out.text = format_date(node.as_date()->get());
            break;
        case ::toml::node_type::time:
            out.kind = Kind::Datetime;
            out.text = format_time(node.as_time()->get());
            break;
        case ::toml::node_type::date_time: {
            out.kind = Kind::Datetime;
            const ::toml::date_time& dt = node.as_date_time()->get();
            out.text = format_date(dt.date) + "T" + format_time(dt.time);
            // A local date-time has no offset, so it gets no suffix.
            if (dt.offset) out.text += format_offset(*dt.offset);
            break;
        }
        default:
            break;
    }
}

// Converts with an explicit stack: the library's tree may be as deep as the
// scan above allows, and our own frames must not grow with it.
Value convert(const ::toml::table& root) {
    Value result;
    // Each entry pairs a library node with the Value slot it fills.
    std::vector<std::pair<const ::toml::node*, Value*>> work;
    work.emplace_back(&root, &result);
    while (!work.empty()) {
        auto [node, out] = work.back();
        work.pop_back();
        if (const ::toml::table* table = node->as_table()) {
            out->kind = Kind::Table;
            // Keys are sorted by byte order so that Value::get can binary-search them; the views
            // are copied into `keys` below.
            std::vector<std::pair<std::string_view, const ::toml::node*>> entries;
            entries.reserve(table->size());
            for (const auto& [key, child] : *table) entries.emplace_back(key.str(), &child);
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            out->keys.reserve(entries.size());
            // `items` is sized once, before any address is taken from it, so the pointers pushed
            // below stay valid while the children fill their slots.
            out->items.resize(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                out->keys.emplace_back(entries[i].first);
                // Children come off the stack in reverse, but each one writes only its own slot,
                // so the stored order stays the sorted one.
                work.emplace_back(entries[i].second, &out->items[i]);
            }
        } else if (const ::toml::array* array = node->as_array()) {
            out->kind = Kind::Array;
            out->items.resize(array->size());
            for (size_t i = 0; i < array->size(); ++i) work.emplace_back(array->get(i), &out->items[i]);
        } else {
            convert_scalar(*node, *out);
        }
    }
    return result;
}

}  // namespace

std::variant<Value, std::string> parse(std::string_view text) {
    // The scan runs first, so text nested past the limits never reaches the library's recursive
    // parser.
    if (auto refused = DepthScan(text).run()) return *refused;
    ::toml::parse_result parsed = ::toml::parse(text);
    if (!parsed) {
        const ::toml::parse_error& error = parsed.error();
        // The error is placed at the start of the source region the library gives.
        return one_line(error.description(), error.source().begin.line, error.source().begin.column);
    }
    return convert(parsed.table());
}

}  // namespace tolvane::toml
