#include "diag/diagnostics.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

namespace tolvane::diag {
namespace {

constexpr std::array<Entry, static_cast<size_t>(Code::Count)> kCatalogue{{
    {Code::TL100, "TL100", kInfo, "no recognizable application manifest found in scan root"},
    {Code::TL101, "TL101", kWarning, "multiple primary technologies detected in one application: {}"},
    {Code::TL102, "TL102", kInfo, "project manifests found, but no supported application was detected"},
    {Code::TL103, "TL103", kError, "{} dependency declared but no app object found"},
    {Code::TL104, "TL104", kInfo, "APIRouter usage found but no FastAPI app (router-only)"},
    {Code::TL111, "TL111", kInfo,
     "entrypoint {} is resolvable statically but not discoverable by runtime conventions; suggest adding "
     "`[tool.fastapi] entrypoint = \"{0}\"` to pyproject.toml"},
    {Code::TL112, "TL112", kWarning,
     "factory-only entrypoint `{}`: convention-based runners (fastapi run) call instances, not factories"},
    {Code::TL200, "TL200", kError, "Python syntax error: {}"},
    {Code::TL201, "TL201", kError, "pyproject.toml is not valid TOML: {}"},
    {Code::TL202, "TL202", kWarning, "pyproject.toml has no [project] table (and is not a workspace root)"},
    {Code::TL203, "TL203", kWarning, "Node manifest or workspace metadata could not be parsed: {}"},
    {Code::TL300, "TL300", kWarning, "both pyproject.toml and requirements.txt declare dependencies at the same root"},
    {Code::TL301, "TL301", kWarning, "{} is declared only in `{}`, which is not on the evident install path"},
    {Code::TL306, "TL306", kInfo, "non-uv package manager detected ({})"},
    {Code::TL307, "TL307", kError,
     "no installable dependency source for this application: {} is declared only in sources standard "
     "installers do not read"},
    {Code::TL308, "TL308", kWarning, "Node package manager is ambiguous: {}"},
    {Code::TL400, "TL400", kError, "workspace member `{}` is missing a pyproject.toml"},
    {Code::TL401, "TL401", kError, "nested workspace: member declares its own [tool.uv.workspace]"},
    {Code::TL402, "TL402", kWarning, "workspace members glob `{}` matched nothing"},
    {Code::TL500, "TL500", kError, "application_dir `{}` does not exist"},
    {Code::TL501, "TL501", kError, "application_dir `{}` escapes the scan root"},
    {Code::TL502, "TL502", kError, "application_dir `{}` is not a detected application"},
    {Code::TL503, "TL503", kError, "entrypoint module `{}` not found under any computed import root"},
    {Code::TL504, "TL504", kError, "entrypoint attribute in `{}` not found at module level"},
    {Code::TL505, "TL505", kWarning, "entrypoint attribute `{}` exists but does not look like an app object"},
    {Code::TL700, "TL700", kWarning, "contradictory Python version pins: {}"},
    {Code::TL800, "TL800", kError, "scan root is unavailable: {}"},
    {Code::TL801, "TL801", kWarning, "filesystem entry was omitted: {}"},
    {Code::TL802, "TL802", kWarning, "scan budget exceeded (max_files={}); result is partial"},
    {Code::TL803, "TL803", kWarning, "file content could not be read: {}"},
}};

constexpr bool catalogue_in_order() {
    for (size_t i = 0; i < kCatalogue.size(); ++i) {
        if (static_cast<size_t>(kCatalogue[i].code) != i) return false;
        if (kCatalogue[i].name.size() != 5) return false;
    }
    return true;
}
static_assert(catalogue_in_order(), "every code has exactly one catalogue entry, in enum order");

}  // namespace

const Entry& entry(Code code) { return kCatalogue.at(static_cast<size_t>(code)); }

std::span<const Entry> catalogue() { return kCatalogue; }

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    size_t next = 0;
    const auto* vals = values.begin();
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{') {
            size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                std::string_view inner = tmpl.substr(i + 1, close - i - 1);
                bool digits = std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (digits && inner.size() <= 2) {
                    size_t index = next;
                    if (inner.empty()) {
                        ++next;
                    } else {
                        index = 0;
                        for (char c : inner) index = index * 10 + static_cast<size_t>(c - '0');
                    }
                    if (index < values.size()) out.append(vals[index]);
                    i = close;
                    continue;
                }
            }
        }
        out.push_back(tmpl[i]);
    }
    return out;
}

Diagnostic new_diagnostic(std::string_view code, std::string_view severity, std::string message,
                          std::optional<std::string> path, std::optional<Span> span) {
    return Diagnostic{std::string(code), std::string(severity), std::move(message), std::move(path), span};
}

Diagnostic make(Code code, std::initializer_list<std::string_view> values, std::optional<std::string> path) {
    const Entry& e = entry(code);
    return new_diagnostic(e.name, e.severity, fill(e.message, values), std::move(path));
}

bool has_code(const Diagnostic& d, Code code) { return d.code == entry(code).name; }

std::string join(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out.append(separator);
        out.append(names[i]);
    }
    return out;
}

Diagnostic tl101(std::string path, const std::vector<std::string>& names) {
    return make(Code::TL101, {join(names)}, std::move(path));
}
Diagnostic tl111(std::string path, std::string_view entrypoint) {
    return make(Code::TL111, {entrypoint}, std::move(path));
}
Diagnostic tl112(std::string path, std::string_view entrypoint) {
    return make(Code::TL112, {entrypoint}, std::move(path));
}
Diagnostic tl200(std::string path, std::string_view description, Span span) {
    Diagnostic d = make(Code::TL200, {description}, std::move(path));
    d.span = span;
    return d;
}
Diagnostic tl201(std::string path, std::string_view description) {
    return make(Code::TL201, {description}, std::move(path));
}
Diagnostic tl203(std::string path, std::string_view description) {
    return make(Code::TL203, {description}, std::move(path));
}
Diagnostic tl306(std::string path, std::string_view package_manager) {
    return make(Code::TL306, {package_manager}, std::move(path));
}
Diagnostic tl308(std::string path, const std::vector<std::string>& candidates) {
    return make(Code::TL308, {join(candidates)}, std::move(path));
}
Diagnostic tl400(std::string path, std::string_view member_dir) {
    return make(Code::TL400, {member_dir}, std::move(path));
}
Diagnostic tl402(std::string path, std::string_view pattern) {
    return make(Code::TL402, {pattern}, std::move(path));
}
Diagnostic tl505(std::string path, std::string_view attribute) {
    return make(Code::TL505, {attribute}, std::move(path));
}
Diagnostic tl700(std::string path, std::string_view contradiction) {
    return make(Code::TL700, {contradiction}, std::move(path));
}
Diagnostic tl800(std::string path, std::string_view message) {
    return make(Code::TL800, {message}, std::move(path));
}
Diagnostic tl801(std::string path, std::string_view message) {
    return make(Code::TL801, {message}, std::move(path));
}

namespace {

std::string_view path_key(const Diagnostic& d) { return d.path ? std::string_view(*d.path) : std::string_view(); }

auto order_key(const Diagnostic& d) {
    uint32_t line = d.span ? d.span->start_line : 0;
    uint32_t col = d.span ? d.span->start_col : 0;
    return std::make_tuple(path_key(d), line, col, std::string_view(d.code), std::string_view(d.message));
}

bool same_span_start(const std::optional<Span>& a, const std::optional<Span>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->start_line == b->start_line && a->start_col == b->start_col);
}

bool duplicates(const Diagnostic& a, const Diagnostic& b) {
    return a.code == b.code && a.message == b.message && a.path == b.path && same_span_start(a.span, b.span);
}

}  // namespace

void sort_and_dedup(std::vector<Diagnostic>& list) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return order_key(a) < order_key(b); });
    auto last = std::unique(list.begin(), list.end(), duplicates);
    list.erase(last, list.end());
}

}  // namespace tolvane::diag
