// The one place that includes libyaml. Its parser is a state machine with
// its own stacks and hands out one event at a time, so nesting costs it no
// native stack; the tree is built here from the events with an explicit
// stack, and every limit is checked before the node that would pass it is
// kept.
#include "support/yaml/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "support/work/work.h"

namespace tolvane::yaml {

const Value* Value::get(std::string_view key) const {
    if (kind != Kind::Mapping) return nullptr;
    auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? nullptr : &items[static_cast<size_t>(it - keys.begin())];
}

const std::string* Value::string() const {
    return kind == Kind::Scalar ? &text : nullptr;
}

namespace {

// What a subtree costs to hold: its nodes, its text, and how many
// collections deep it goes (0 for a scalar).
struct Size {
    size_t nodes = 0;
    size_t bytes = 0;
    size_t height = 0;
};

Size measure(const Value& root) {
    Size size;
    std::vector<std::pair<const Value*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        ++size.nodes;
        size.bytes += v->text.size();
        for (const std::string& key : v->keys) size.bytes += key.size();
        bool collection = v->kind == Kind::Sequence || v->kind == Kind::Mapping;
        size.height = std::max(size.height, depth + (collection ? 1 : 0));
        for (const Value& item : v->items) stack.emplace_back(&item, depth + 1);
    }
    return size;
}

std::string where(size_t line, size_t column) {
    return "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": ";
}

std::string where(const yaml_mark_t& mark) { return where(mark.line, mark.column); }

// The reader's errors (bad encoding, control characters) carry a byte offset
// only; its columns count characters, as the parser's marks do.
std::string where(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 0, column = 0;
    for (size_t i = 0; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return where(line, column);
}

// Owns one event for the length of a loop turn.
struct Event {
    yaml_event_t e{};
    bool held = false;
    ~Event() {
        if (held) yaml_event_delete(&e);
    }
};

class Builder {
public:
    explicit Builder(Work& work) : work_(work) {}

    // False once the document is refused; `error` says why.
    bool on(const yaml_event_t& e) {
        switch (e.type) {
            case YAML_SCALAR_EVENT: return scalar(e);
            case YAML_ALIAS_EVENT: return alias(e);
            case YAML_SEQUENCE_START_EVENT: return open(e, Kind::Sequence, e.data.sequence_start.anchor);
            case YAML_MAPPING_START_EVENT: return open(e, Kind::Mapping, e.data.mapping_start.anchor);
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: return close();
            case YAML_DOCUMENT_START_EVENT:
                if (documents_++ == 0) return true;
                return fail(e.start_mark, "expected a single document in the stream, but found another document");
            default: return true;
        }
    }

    Parsed finish() {
        Parsed out;
        out.value = root_ ? std::move(*root_) : Value{};
        return out;
    }

    std::string error;
    bool work_spent = false;

private:
    struct Frame {
        Value value;
        std::string anchor;
        // A mapping's key waiting for its value; `key_kept` false when the
        // key was not a scalar and the pair is dropped.
        bool has_key = false;
        bool key_kept = false;
        bool key_merges = false;
        std::string key;
        std::vector<Value> merges;
        // Where each key of the mapping is, so a repeated key is found
        // without a scan.
        std::unordered_map<std::string, size_t> index;
    };

    static uint32_t to_u32(size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)); }

    bool fail(const yaml_mark_t& mark, std::string_view what) {
        error = where(mark) + std::string(what);
        return false;
    }

    // Counts a subtree about to be kept against every bound.
    bool afford(const yaml_mark_t& mark, const Size& size) {
        if (frames_.size() + size.height > kMaxDepth)
            return fail(mark, "collections nest deeper than " + std::to_string(kMaxDepth) + " levels");
        nodes_ += size.nodes;
        bytes_ += size.bytes;
        if (nodes_ > kMaxNodes)
            return fail(mark, "the document expands to more than " + std::to_string(kMaxNodes) + " nodes");
        if (bytes_ > kMaxTextBytes)
            return fail(mark, "the document expands to more than " + std::to_string(kMaxTextBytes) + " bytes of text");
        if (!work_.charge(size.nodes + size.bytes / 64)) {
            work_spent = true;
            return fail(mark, "the work budget ran out");
        }
        return true;
    }

    bool scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        Value v;
        v.text.assign(reinterpret_cast<const char*>(s.value), s.length);
        v.line = to_u32(e.start_mark.line + 1);
        v.column = to_u32(e.start_mark.column + 1);
        bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
        bool null_word = v.text.empty() || v.text == "~" || v.text == "null" || v.text == "Null" || v.text == "NULL";
        if (tag == "tag:yaml.org,2002:null" || (plain && tag.empty() && null_word)) {
            v.kind = Kind::Null;
            v.text.clear();
        } else {
            v.kind = Kind::Scalar;
        }
        if (!afford(e.start_mark, Size{1, v.text.size(), 0})) return false;
        merge_key_ = plain && v.text == "<<";
        return keep(e.start_mark, std::move(v), s.anchor);
    }

    bool alias(const yaml_event_t& e) {
        std::string_view name(reinterpret_cast<const char*>(e.data.alias.anchor));
        auto it = anchors_.find(std::string(name));
        if (it == anchors_.end()) return fail(e.start_mark, "found undefined alias " + std::string(name));
        if (!afford(e.start_mark, measure(it->second))) return false;
        merge_key_ = false;
        return keep(e.start_mark, it->second, nullptr);
    }

    bool open(const yaml_event_t& e, Kind kind, const yaml_char_t* anchor) {
        if (frames_.size() + 1 > kMaxDepth)
            return fail(e.start_mark, "collections nest deeper than " + std::to_string(kMaxDepth) + " levels");
        if (!afford(e.start_mark, Size{1, 0, 0})) return false;
        Frame f;
        f.value.kind = kind;
        f.value.line = to_u32(e.start_mark.line + 1);
        f.value.column = to_u32(e.start_mark.column + 1);
        if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
        frames_.push_back(std::move(f));
        start_marks_.push_back(e.start_mark);
        return true;
    }

    bool close() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        yaml_mark_t mark = start_marks_.back();
        start_marks_.pop_back();
        // Keys written in the mapping win over merged ones; among merged
        // mappings the earlier wins.
        for (Value& m : f.merges) {
            for (size_t i = 0; i < m.keys.size(); ++i) {
                if (!f.index.emplace(m.keys[i], f.value.keys.size()).second) continue;
                f.value.keys.push_back(std::move(m.keys[i]));
                f.value.items.push_back(std::move(m.items[i]));
            }
        }
        merge_key_ = false;
        return keep(mark, std::move(f.value), f.anchor.empty() ? nullptr : f.anchor.c_str());
    }

    // Places a finished node in its parent, or as the document.
    bool keep(const yaml_mark_t& mark, Value v, const void* anchor) {
        if (anchor) {
            Value copy = v;
            if (!afford(mark, measure(copy))) return false;
            anchors_.insert_or_assign(static_cast<const char*>(anchor), std::move(copy));
        }
        if (frames_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = frames_.back();
        if (f.value.kind == Kind::Sequence) {
            f.value.items.push_back(std::move(v));
            return true;
        }
        if (!f.has_key) {
            f.has_key = true;
            f.key_merges = merge_key_;
            f.key_kept = v.kind == Kind::Scalar;
            f.key = std::move(v.text);
            return true;
        }
        f.has_key = false;
        if (f.key_merges) {
            if (v.kind == Kind::Mapping) {
                f.merges.push_back(std::move(v));
                return true;
            }
            bool mappings = v.kind == Kind::Sequence &&
                            std::all_of(v.items.begin(), v.items.end(), [](const Value& i) { return i.is_mapping(); });
            if (!mappings) return fail(mark, "expected a mapping or a list of mappings for merging");
            for (Value& item : v.items) f.merges.push_back(std::move(item));
            return true;
        }
        if (!f.key_kept) return true;
        auto [at, added] = f.index.emplace(f.key, f.value.keys.size());
        if (!added) {
            f.value.items[at->second] = std::move(v);
            return true;
        }
        f.value.keys.push_back(std::move(f.key));
        f.value.items.push_back(std::move(v));
        return true;
    }

    Work& work_;
    std::vector<Frame> frames_;
    std::vector<yaml_mark_t> start_marks_;
    // A name given again names the later node from there on.
    std::unordered_map<std::string, Value> anchors_;
    std::optional<Value> root_;
    size_t nodes_ = 0;
    size_t bytes_ = 0;
    size_t documents_ = 0;
    bool merge_key_ = false;
};

}  // namespace

Parsed parse(std::string_view text, Work& work) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Parsed{std::nullopt, "line 1, column 1: out of memory", false};
    struct Release {
        yaml_parser_t* p;
        ~Release() { yaml_parser_delete(p); }
    } release{&parser};
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

    Builder builder(work);
    for (;;) {
        Event event;
        if (!yaml_parser_parse(&parser, &event.e)) {
            std::string what = parser.problem ? parser.problem : "the document could not be read";
            if (parser.context) what += std::string(" ") + parser.context;
            std::string at = parser.error == YAML_READER_ERROR ? where(text, parser.problem_offset)
                                                               : where(parser.problem_mark);
            return Parsed{std::nullopt, at + what, false};
        }
        event.held = true;
        if (event.e.type == YAML_STREAM_END_EVENT) break;
        if (!builder.on(event.e)) return Parsed{std::nullopt, std::move(builder.error), builder.work_spent};
    }
    return builder.finish();
}

}  // namespace tolvane::yaml
