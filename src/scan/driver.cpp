/*
 * Turns a file set into a finished scan result. scan() finds the effective root upward, walks the
 * disk into a FileSet and hands it to scan_fileset, which converts file issues into diagnostics,
 * resolves the application filter, surveys deployment statements, runs each registered ecosystem's
 * discover, adds container units, assembles applications and applies what the repository states
 * about running them. Diagnostics from every stage collect in one list, which is sorted,
 * deduplicated and capped at the end. analyze() runs the same path over a virtual file set, and
 * finish_virtual_result then sets the status from the set's next round of file requests.
 */
#include "scan/driver.h"

#include <algorithm>
#include <set>

#include "diag/diagnostics.h"
#include "ecosystems/assembly/applications.h"
#include "ecosystems/claims/claims.h"
#include "ecosystems/deploy/survey.h"
#include "ecosystems/workspace/workspace.h"
#include "fileset/walk.h"
#include "support/path/path.h"

namespace tolvane::scan {

std::optional<Diagnostic> budget_spent(const Work& work) {
    if (!work.spent()) return std::nullopt;
    // With no culprit recorded, the diagnostic still names the root path "." and the word
    // "matching".
    Work::Culprit c = work.culprit().value_or(Work::Culprit{".", "matching"});
    return diag::make(diag::Code::EntryOmitted,
                      {"the matching budget of " + std::to_string(work.limit()) + " steps was spent on " + c.what +
                       "; matching stopped and the result is partial"},
                      c.path);
}

void cap_diagnostics(std::vector<Diagnostic>& list) {
    if (list.size() <= kMaxDiagnostics) return;
    // Worked example with kMaxDiagnostics 10000 and 10005 entries: dropped = 10005 - 9999 = 6, so
    // 9999 are kept and one summary is appended, giving exactly 10000.
    size_t dropped = list.size() - (kMaxDiagnostics - 1);
    list.resize(kMaxDiagnostics - 1);
    list.push_back(
        diag::make(diag::Code::EntryOmitted, {"... and " + std::to_string(dropped) + " more diagnostics"}, "."));
}

ApplicationFilter application_filter(std::string_view requested, std::string_view scan_origin,
                                     const FileSet& file_set) {
    std::string b(requested);
    // Backslashes become slashes first, so "C:\x" and "..\x" meet the same checks as their slash
    // forms.
    std::replace(b.begin(), b.end(), '\\', '/');
    NormalPath normal = normalize_path(b);
    ApplicationFilter out;
    bool drive = b.size() >= 3 && b[1] == ':' && b[2] == '/';
    // A first component such as "..x" is refused along with ".." itself.
    if (b.starts_with("/") || drive || normal.climbs || normal.path.starts_with("..")) {
        out.diagnostic = diag::make(diag::Code::ApplicationDirEscapes, {requested});
        return out;
    }
    std::string e = join_path(scan_origin, normal.path);
    // An empty joined path means the caller asked for the scan root itself; it exists when the set
    // holds any file at all.
    bool exists = e.empty() ? !file_set.files().empty() : !file_set.under(e).empty();
    if (!exists) {
        out.diagnostic = diag::make(diag::Code::ApplicationDirMissing, {requested});
        return out;
    }
    out.filter = std::move(e);
    return out;
}

ScanResult scan_fileset(FileSet& file_set, const ScanOptions& options, std::string root_text,
                        std::string upload_root, std::string scan_origin) {
    std::vector<Diagnostic> d;
    // Each file issue becomes one diagnostic: RootUnavailable for that kind, EntryOmitted for
    // every other kind.
    for (const FileIssue& issue : file_set.issues()) {
        bool root = issue.kind == FileIssueKind::RootUnavailable;
        d.push_back(
            diag::make(root ? diag::Code::RootUnavailable : diag::Code::EntryOmitted, {issue.message}, issue.path));
    }
    if (file_set.budget_exceeded())
        d.push_back(diag::make(diag::Code::FileBudgetExceeded,
                               {std::to_string(file_set.cut_at().value_or(options.max_files.value_or(0)))}));

    eco::Request request;
    request.scan_origin = scan_origin;
    request.entrypoint = options.entrypoint;
    if (options.application_dir) {
        ApplicationFilter f = application_filter(*options.application_dir, scan_origin, file_set);
        if (f.diagnostic) d.push_back(std::move(*f.diagnostic));
        request.application_filter = std::move(f.filter);
    }
    // The filter is read back from the request after discovery, to check that it named an
    // application.
    const std::optional<std::string>& filter = request.application_filter;

    eco::Claims claims(file_set);
    deploy::Survey stated = deploy::survey(file_set, claims.boundaries());
    d.insert(d.end(), stated.diagnostics.begin(), stated.diagnostics.end());
    std::vector<eco::Unit> units;
    std::vector<eco::Declared> declared;
    std::span<const eco::Ecosystem* const> all = eco::registry();
    for (size_t i = 0; i < all.size(); ++i) {
        const eco::Ecosystem& e = *all[i];
        // An ecosystem without discover still reports each of its project claims as not analysed;
        // this comes before the selection check, so unselected ecosystems report too.
        if (!e.discover) {
            for (const eco::Claims::Claim& c : claims.of(i))
                if (c.rule->role == eco::Role::Project)
                    d.push_back(diag::make(diag::Code::StackNotAnalysed, {e.title}, record_dir(c.dir)));
            continue;
        }
        if (!options.ecosystems.has(i)) continue;
        eco::Scope scope{file_set, claims, request, i, stated};
        eco::Findings found = e.discover(scope);
        d.insert(d.end(), found.diagnostics.begin(), found.diagnostics.end());
        for (eco::Unit& u : found.units) {
            d.insert(d.end(), u.diagnostics.begin(), u.diagnostics.end());
            units.push_back(std::move(u));
        }
        for (eco::Declared& w : found.workspaces) declared.push_back(std::move(w));
    }
    // Taken before container units are added, so NoSupportedApplication versus NoManifest depends
    // only on what the ecosystems found.
    const bool any_unit = !units.empty();
    for (eco::Unit& u : deploy::container_units(stated, units, options.ecosystems.covers_analysed()))
        units.push_back(std::move(u));

    workspace::AtRoot root = workspace::at_root(std::move(declared));
    d.insert(d.end(), root.diagnostics.begin(), root.diagnostics.end());
    std::optional<Workspace> ws = std::move(root.workspace);

    std::vector<Application> apps = assembly::applications(std::move(units));
    // What the repository states about running an application wins over
    // what its framework implies.
    for (Application& a : apps)
        if (const deploy::Statement* s = stated.at(a.application_dir == "." ? "" : a.application_dir))
            deploy::state(a, *s);

    if (ws) {
        // The workspace is virtual when no application sits at the root ".".
        ws->virtual_root = std::none_of(apps.begin(), apps.end(),
                                        [](const Application& a) { return a.application_dir == "."; });
    }
    if (filter) {
        // record_dir puts the filter in the same form as application_dir so the comparison
        // matches.
        std::string want = record_dir(*filter);
        bool found = std::any_of(apps.begin(), apps.end(),
                                 [&](const Application& a) { return a.application_dir == want; });
        if (!found) d.push_back(diag::make(diag::Code::ApplicationDirNotApplication, {*options.application_dir}));
    }

    for (const Application& a : apps) d.insert(d.end(), a.diagnostics.begin(), a.diagnostics.end());
    // A partial result names each file it could not use, once; a file its
    // reader reported already (a manifest's own TL801) keeps that word.
    std::set<std::string, std::less<>> reported;
    // Paths that already carry an EntryOmitted are collected so the unread-file loop below does
    // not add a second word for them.
    for (const Diagnostic& x : d)
        if (diag::has_code(x, diag::Code::EntryOmitted) && x.path) reported.insert(*x.path);
    for (const UnreadFile& u : file_set.unread())
        if (!reported.contains(u.path)) d.push_back(diag::make(diag::Code::ContentUnusable, {u.reason}, u.path));
    if (std::optional<Diagnostic> spent = budget_spent(file_set.work())) d.push_back(std::move(*spent));
    // Sorting comes before the empty-result diagnostic and again after it, so the list is always
    // ordered before cap_diagnostics keeps its first entries.
    diag::sort_and_dedup(d);

    if (apps.empty()) {
        d.push_back(diag::make(any_unit ? diag::Code::NoSupportedApplication : diag::Code::NoManifest, {}));
        diag::sort_and_dedup(d);
    }
    cap_diagnostics(d);

    ScanResult r;
    r.schema_version = kSchemaVersion;
    r.root = std::move(root_text);
    r.upload_root = std::move(upload_root);
    r.scan_origin = record_dir(scan_origin);
    // Both are set to complete here; scan() and finish_virtual_result lower them when the walk or
    // matching fell short.
    r.status = "complete";
    r.completeness = "complete";
    r.workspace = std::move(ws);
    r.applications = std::move(apps);
    r.diagnostics = std::move(d);
    return r;
}

ScanResult scan(const std::string& root, const ScanOptions& options, Work& work) {
    workspace::EffectiveRoot eff = workspace::discover_upward(root, options.ecosystems, options.follow_symlinks);
    FileSet file_set = walk_fs(eff.walk_dir, options.max_files, options.follow_symlinks, options.extra_ignore_files,
                               options.max_depth, work);
    ScanResult r = scan_fileset(file_set, options, lossy_utf8(root), eff.upload_root, eff.scan_origin);
    // Any budget cut, incomplete walk, file issue or spent matching work makes the result partial,
    // even when every application was found.
    if (file_set.budget_exceeded() || file_set.incomplete() || !file_set.issues().empty() || work.spent())
        r.completeness = "partial";
    return r;
}

ScanResult scan(const std::string& root, const ScanOptions& options) {
    Work work;
    return scan(root, options, work);
}

void finish_virtual_result(ScanResult& result, FileSet& file_set, bool inventory_complete) {
    result.file_requests = file_set.next_round();
    // Any outstanding file request means the caller must supply more files before the result is
    // final.
    result.status = result.file_requests.empty() ? "complete" : "needs_files";
    // A manifest that was read but does not parse leaves the result complete,
    // as on disk: its diagnostic says what is wrong with it.
    bool complete = inventory_complete && !file_set.incomplete() && !file_set.budget_exceeded() &&
                    result.file_requests.empty() &&
                    !file_set.work().spent();
    result.completeness = complete ? "complete" : "partial";
}

ScanResult analyze(FileSet& file_set, bool inventory_complete, eco::EcosystemSet ecosystems) {
    ScanResult r;
    // With ignore requests pending, no ecosystem runs; a bare result goes straight to
    // finish_virtual_result, which lists the requests.
    if (file_set.has_ignore_requests()) {
        r.schema_version = kSchemaVersion;
        r.root = r.upload_root = r.scan_origin = ".";
        r.status = r.completeness = "complete";
    } else {
        ScanOptions options;
        options.ecosystems = ecosystems;
        // A virtual set has no disk path: root and upload root are ".", and the origin "" is the
        // set's own root.
        r = scan_fileset(file_set, options, ".", ".", "");
    }
    finish_virtual_result(r, file_set, inventory_complete);
    return r;
}

}  // namespace tolvane::scan
