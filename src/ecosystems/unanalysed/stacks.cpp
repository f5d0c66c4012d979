// Stacks recognised by their files but not analysed yet: they claim their
// directories (so no other ecosystem takes their sources) and say they were
// found. A stack that becomes analysed drops its row here and defines its
// descriptor in its own folder under the same registry name.
#include "ecosystems/ecosystem.h"

namespace tolvane::eco::registered {
namespace {

constexpr FileRule kRust[] = {{"Cargo.toml", Role::Project}};
constexpr FileRule kJava[] = {
    {"pom.xml", Role::Project}, {"build.gradle", Role::Project}, {"build.gradle.kts", Role::Project}};
constexpr FileRule kDotnet[] = {{"*.csproj", Role::Project}};
constexpr FileRule kElixir[] = {{"mix.exs", Role::Project}};
constexpr FileRule kDeno[] = {{"deno.json", Role::Project}, {"deno.jsonc", Role::Project}};

}  // namespace

extern const Ecosystem rust{.name = "rust", .title = "Rust", .files = kRust};
extern const Ecosystem java{.name = "java", .title = "Java", .files = kJava};
extern const Ecosystem dotnet{.name = "dotnet", .title = ".NET", .files = kDotnet};
extern const Ecosystem elixir{.name = "elixir", .title = "Elixir", .files = kElixir};
extern const Ecosystem deno{.name = "deno", .title = "Deno", .files = kDeno};

}  // namespace tolvane::eco::registered
