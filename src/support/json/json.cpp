/*
 * Parses JSON text into Value trees by driving the nlohmann SAX reader with a Builder. The
 * Builder's callbacks push containers onto an explicit stack of frames and attach each finished
 * value to the frame below it, or make it the root. Containers past the kept depth are attached as
 * truncated placeholders, and their contents are skipped by counting nesting. Each object's
 * members are sorted and deduplicated when it closes, which is what lets find binary-search them.
 * Reader errors, whether reported through parse_error or thrown, become one "line L, column C:
 * description" string.
 */
#include "support/json/json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tolvane::json {

const Value* Value::find(std::string_view key) const {
    // Binary search that relies on the sorted, distinct keys settle_members leaves. lower_bound
    // gives the first key not less than `key`, so a miss is either the end or a different key.
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
    if (it == members.end() || it->key != key) return nullptr;
    return &it->value;
}

namespace {

using Reader = nlohmann::json;

// Builds Values from the reader's events with an explicit stack; the reader
// itself keeps its own nesting state in a vector, so no step recurses.
class Builder {
public:
    // A kept depth of 0 is raised to 1, so the top-level container still keeps its own scalars and
    // only its child containers are truncated.
    explicit Builder(size_t kept_depth) : kept_depth_(kept_depth < 1 ? 1 : kept_depth) {}

    bool null() { return scalar(Value{}); }
    bool boolean(bool b) {
        Value v;
        v.kind = Kind::Boolean;
        v.boolean = b;
        return scalar(std::move(v));
    }
    // Numbers stay as text: integers through to_string, floats as the reader's own lexeme, so no
    // digits are lost to a double round trip.
    bool number_integer(Reader::number_integer_t n) { return number(std::to_string(n)); }
    bool number_unsigned(Reader::number_unsigned_t n) { return number(std::to_string(n)); }
    bool number_float(Reader::number_float_t, const std::string& s) { return number(s); }
    bool string(std::string& s) {
        Value v;
        v.kind = Kind::String;
        v.text = std::move(s);
        return scalar(std::move(v));
    }
    bool binary(Reader::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    // The key waits in the top frame until its value arrives, when attach moves it into a Member.
    // Keys inside skipped containers are dropped.
    bool key(std::string& k) {
        if (skipped_ == 0) stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Returning false stops the reader, so sax_parse returns false and parse reports what was
    // recorded here.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error_position_ = position;
        error_id_ = e.id;
        error_what_ = e.what();
        return false;
    }

    std::optional<Value> take() { return std::move(root_); }
    size_t error_position() const { return error_position_; }
    int error_id() const { return error_id_; }
    const std::string& error_what() const { return error_what_; }

private:
    struct Frame {
        Value value;
        std::string key;
    };

    bool number(std::string text) {
        Value v;
        v.kind = Kind::Number;
        v.text = std::move(text);
        return scalar(std::move(v));
    }

    bool scalar(Value v) {
        if (skipped_ == 0) attach(std::move(v));
        return true;
    }

    // With kept depth 2, the root and one nested container get frames. A third-level container is
    // attached as a truncated placeholder and sets skipped_ to 1. Containers inside it raise
    // skipped_ and their ends lower it, so the end matching the placeholder brings it back to 0
    // without touching the frame stack.
    bool open(Kind kind) {
        if (skipped_ > 0) {
            ++skipped_;
            return true;
        }
        if (stack_.size() >= kept_depth_) {
            Value v;
            v.kind = kind;
            v.truncated = true;
            attach(std::move(v));
            skipped_ = 1;
            return true;
        }
        Frame f;
        f.value.kind = kind;
        stack_.push_back(std::move(f));
        return true;
    }

    bool close() {
        // Ends of skipped containers are consumed here, so they never pop a kept frame.
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        Value v = std::move(stack_.back().value);
        stack_.pop_back();
        // Settling before attaching means every object visible in the tree is already sorted and
        // deduplicated.
        if (v.kind == Kind::Object) settle_members(v.members);
        attach(std::move(v));
        return true;
    }

    // Byte-wise key order; of repeated keys the one written last stays.
    static void settle_members(std::vector<Member>& members) {
        // A stable sort keeps written order among equal keys, so the last of each run is the last
        // written. The loop keeps an element only when the next key differs: b, a, b2 sorts to a,
        // b, b2 and keeps a and b2.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        size_t out = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
            if (out != i) members[out] = std::move(members[i]);
            ++out;
        }
        members.resize(out);
    }

    void attach(Value v) {
        // An empty stack means the value is the whole document, whether a scalar or a closed
        // container.
        if (stack_.empty()) {
            root_ = std::move(v);
            return;
        }
        Frame& top = stack_.back();
        if (top.value.kind == Kind::Object)
            top.value.members.push_back(Member{std::move(top.key), std::move(v)});
        else
            top.value.items.push_back(std::move(v));
    }

    size_t kept_depth_;
    // Number of containers still open below a truncated placeholder; while above 0, every event is
    // discarded.
    size_t skipped_ = 0;
    std::vector<Frame> stack_;
    std::optional<Value> root_;
    size_t error_position_ = 0;
    int error_id_ = 0;
    std::string error_what_;
};

// The reader's description without its exception tag, its own position
// prefix and the echo of the text last read (which can be as long as the
// document and can end inside a UTF-8 sequence).
std::string describe(const std::string& what, int id) {
    // The prefixes are stripped in order: the bracketed tag up to "] ", then a "parse error at
    // line ...: " or "parse error ...: " prefix, then the "; last read: " echo is cut off.
    std::string_view d = what;
    if (!d.empty() && d.front() == '[') {
        size_t close = d.find("] ");
        if (close != std::string_view::npos) d.remove_prefix(close + 2);
    }
    constexpr std::string_view at = "parse error at line ";
    if (d.substr(0, at.size()) == at) {
        size_t colon = d.find(": ");
        if (colon != std::string_view::npos) d.remove_prefix(colon + 2);
    }
    if (d.substr(0, 12) == "parse error ") {
        size_t colon = d.find(": ");
        if (colon != std::string_view::npos) d.remove_prefix(colon + 2);
    }
    size_t echo = d.find("; last read: ");
    if (echo != std::string_view::npos) d = d.substr(0, echo);
    if (id == 406) return "number overflow";
    std::string out(d);
    // Control bytes become spaces so the error stays on one line.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

std::string locate(std::string_view text, size_t position) {
    // The reader counts the end of input as one character read.
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < std::min(position, text.size()); ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(position - line_start);
}

}  // namespace

Parsed parse(std::string_view text, size_t kept_depth) {
    Builder builder(kept_depth);
    Parsed out;
    bool ok = false;
    try {
        // The final true asks for strict parsing, so anything but whitespace after the value is an
        // error. Exceptions escaping the reader are caught below and placed at the end of the
        // text, which keeps parse from throwing.
        ok = Reader::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::json::exception& e) {
        out.error = locate(text, text.size()) + ": " + describe(e.what(), e.id);
        return out;
    }
    if (!ok) {
        // A failure with no recorded message gets a generic description.
        std::string description = builder.error_what().empty() ? std::string("invalid document")
                                                                 : describe(builder.error_what(), builder.error_id());
        out.error = locate(text, builder.error_position()) + ": " + description;
        return out;
    }
    out.value = builder.take();
    // A parse that succeeded but attached no root is still reported as an error.
    if (!out.value) out.error = locate(text, text.size()) + ": no value";
    return out;
}

}  // namespace tolvane::json
