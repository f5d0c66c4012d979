"""PHP repositories from end to end: Composer projects and the Laravel,
Symfony and plain PHP applications among them, through scan() and the
finished analyze() conversation, which must agree."""
import json

import pytest

from _trees import scan_agreeing, write_tree

LARAVEL = {
    "composer.json": {"name": "laravel/laravel", "type": "project",
                      "require": {"php": "^8.2", "ext-mbstring": "*", "laravel/framework": "^11.0",
                                  "laravel/horizon": "^5.24"},
                      "require-dev": {"phpunit/phpunit": "^11.0"}},
    "composer.lock": {"packages": [{"name": "laravel/framework", "version": "v11.9.2"}],
                      "platform": {"php": "^8.2"}},
    "artisan": "#!/usr/bin/env php\n<?php\n",
    "public/index.php": "<?php\n",
    "app/Console/Kernel.php": "<?php\nclass Kernel {\n    protected function schedule(Schedule $schedule): void\n"
                              "    {\n        // $schedule->command('inspire')->hourly();\n    }\n}\n",
    "routes/console.php": "<?php\nuse Illuminate\\Support\\Facades\\Schedule;\n\nSchedule::command('emails:send')"
                          "->daily();\n",
    "database/migrations/2024_01_01_000000_create_users_table.php": "<?php\n",
    "package.json": {"private": True, "type": "module", "scripts": {"build": "vite build", "dev": "vite"},
                     "devDependencies": {"vite": "^5.0", "laravel-vite-plugin": "^1.0"}},
    "vite.config.js": "export default {}\n",
    "pnpm-lock.yaml": "lockfileVersion: '9.0'\n",
}




def techs(app):
    return [(t.name, t.kind, t.role) for t in app.technologies]


def test_a_laravel_application(tmp_path):
    result = scan_agreeing(write_tree(tmp_path / "music", LARAVEL))
    (app,) = result.applications
    assert app.name is None  # the skeleton's name is the template's
    primary = [t for t in app.technologies if t.role == "primary"]
    assert [t.name for t in primary] == ["laravel"]
    assert ("php", "language", "supporting") in techs(app)
    assert ("vite", "build-tool", "supporting") in techs(app)
    (laravel,) = primary
    assert ("marker-file", "public/index.php", "document root: public/") in [
        (e.kind, e.path, e.detail) for e in laravel.evidence]
    (php,) = [t for t in app.technologies if t.name == "php"]
    assert [e.detail for e in php.evidence] == ["ext-mbstring:* in `require`"]
    php_deps = next(d for d in app.dependencies if d.ecosystem == "php")
    assert (php_deps.package_manager, [m.kind for m in php_deps.manifests]) == (
        "composer", ["composer-json", "composer-lock"])
    assert [(d.name, d.group) for d in php_deps.declared] == [
        ("laravel/framework", "require"), ("laravel/horizon", "require"), ("phpunit/phpunit", "require-dev")]
    assert app.start is None
    assert [(p.name, p.command, p.source.path) for p in app.processes] == [
        ("worker", "php artisan horizon", "composer.json"),
        ("scheduler", "php artisan schedule:work", "routes/console.php"),
        ("release", "php artisan migrate --force", "artisan")]
    assert [s.name for s in app.build_scripts] == ["build"]
    (runtime,) = [r for r in app.runtimes if r.ecosystem == "php"]
    assert runtime.requires == "^8.2"


@pytest.mark.parametrize(
    "site, source",
    [
        ("app/Console/Kernel.php", "<?php\n$schedule->command('inspire')->hourly();\n"),
        ("bootstrap/app.php", "<?php\nreturn Application::configure()->withSchedule(function ($s) {})->create();\n"),
        ("routes/console.php", "<?php\n// Schedule::command('x')->daily();\n"),
    ],
)
def test_laravel_schedules(tmp_path, site, source):
    files = {k: v for k, v in LARAVEL.items() if k not in ("app/Console/Kernel.php", "routes/console.php")}
    files[site] = source
    (app,) = scan_agreeing(write_tree(tmp_path / "music", files)).applications
    scheduled = [p.source.path for p in app.processes if p.name == "scheduler"]
    assert scheduled == ([] if source.startswith("<?php\n//") else [site])


@pytest.mark.parametrize(
    "files, primary, root",
    [
        ({"composer.json": {"name": "acme/shop", "require": {"symfony/framework-bundle": "7.1.*"},
                            "extra": {"public-dir": "web"}},
          "bin/console": "", "web/index.php": ""}, "symfony", "web/"),
        ({"composer.json": {"name": "acme/site", "require": {"php": ">=8.1"}}, "public/index.php": ""},
         "php", "public/"),
        ({"composer.json": {"name": "acme/tiny"}, "index.php": "<?php echo 1;\n"}, "php", "./"),
    ],
)
def test_symfony_and_plain_php(tmp_path, files, primary, root):
    (app,) = scan_agreeing(write_tree(tmp_path / "app", files)).applications
    assert [t.name for t in app.technologies if t.role == "primary"] == [primary]
    assert app.name == files["composer.json"]["name"]
    details = [e.detail for t in app.technologies for e in t.evidence]
    assert f"document root: {root}" in details


@pytest.mark.parametrize(
    "files",
    [
        {"composer.json": {"name": "acme/lib", "type": "library", "require": {"php": "^8.1"}},
         "index.php": "<?php\n", "src/Thing.php": "<?php\n"},
        {"composer.json": {"name": "acme/lib", "require": {"laravel/framework": "^11"}}, "src/Thing.php": ""},
    ],
)
def test_libraries_are_not_applications(tmp_path, files):
    result = scan_agreeing(write_tree(tmp_path / "lib", files))
    assert result.applications == []
    assert [d.code for d in result.diagnostics] == ["TL102"]


def test_pins_agree_and_conflict(tmp_path):
    base = {"composer.json": {"require": {"php": "^8.2"}, "config": {"platform": {"php": "8.2.12"}}},
            "index.php": ""}
    agree = scan_agreeing(write_tree(tmp_path / "a", dict(base, **{".tool-versions": "php 8.2.12\n"})))
    (runtime,) = [r for r in agree.applications[0].runtimes if r.ecosystem == "php"]
    assert sorted((p.source, p.value) for p in runtime.version_pins) == [
        (".tool-versions", "8.2.12"), ("composer.json", "8.2.12")]
    assert not [d for d in agree.diagnostics if d.code == "TL701"]
    conflict = scan_agreeing(write_tree(tmp_path / "b", dict(base, **{".tool-versions": "php 8.3.1\n"})))
    (d,) = [d for d in conflict.diagnostics if d.code == "TL701"]
    assert "8.3.1" in d.message and "8.2.12" in d.message


@pytest.mark.parametrize("text", ["{", "[]", '{"require": []}'])
def test_a_malformed_composer_json(tmp_path, text):
    result = scan_agreeing(write_tree(tmp_path / "bad", {"composer.json": text, "index.php": ""}))
    (d,) = [d for d in result.diagnostics if d.code == "TL204"]
    assert (d.path, d.severity) == ("composer.json", "warning")
    assert d.message.startswith("PHP manifest could not be parsed: ")


def test_vendor_is_not_walked_beside_composer(tmp_path):
    files = dict(LARAVEL, **{"vendor/acme/pkg/composer.json": json.dumps({"name": "acme/pkg"}),
                             "vendor/acme/pkg/index.php": ""})
    result = scan_agreeing(write_tree(tmp_path / "music", files))
    assert [a.application_dir for a in result.applications] == ["."]


def test_a_procfile_states_how_laravel_runs(tmp_path):
    files = dict(LARAVEL, Procfile="web: vendor/bin/heroku-php-apache2 public/\nworker: php artisan queue:work\n")
    (app,) = scan_agreeing(write_tree(tmp_path / "music", files)).applications
    assert (app.start.command, app.start.source.path) == ("vendor/bin/heroku-php-apache2 public/", "Procfile")
    # The stated worker wins over Horizon's; Laravel's other processes fill in.
    assert [(p.name, p.command) for p in app.processes] == [
        ("worker", "php artisan queue:work"), ("scheduler", "php artisan schedule:work"),
        ("release", "php artisan migrate --force")]
