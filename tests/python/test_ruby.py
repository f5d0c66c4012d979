"""Ruby repositories from end to end: Bundler projects and the Rails, Sinatra,
Hanami and Rack applications among them, through scan() and the finished
analyze() conversation, which must agree."""
import pytest

from _trees import scan_agreeing, write_tree

RAILS = {
    "Gemfile": 'source "https://rubygems.org"\nruby "3.2.2"\n\ngem "rails", "~> 7.1.3"\ngem "pg", "~> 1.1"\n'
               'gem "puma", ">= 5.0"\n\ngroup :development, :test do\n  gem "debug", platforms: %i[ mri windows ]\n'
               'end\n\ngroup :test do\n  gem "capybara"\nend\n',
    "Gemfile.lock": "GEM\n  remote: https://rubygems.org/\n  specs:\n    rails (7.1.3)\n    railties (7.1.3)\n\n"
                    "RUBY VERSION\n   ruby 3.2.2p53\n\nBUNDLED WITH\n   2.5.4\n",
    ".ruby-version": "3.2.2\n",
    "config/application.rb": "require_relative 'boot'\nmodule Shop\n  class Application < Rails::Application\n"
                             "  end\nend\n",
    "config.ru": "require_relative 'config/environment'\nrun Rails.application\n",
    "bin/rails": "#!/usr/bin/env ruby\n",
    "config/credentials.yml.enc": "abc",
    "db/migrate/20240101000000_create_users.rb": "class CreateUsers < ActiveRecord::Migration[7.1]\nend\n",
    "app/models/user.rb": "class User\nend\n",
}




def app_at(result, directory="."):
    return next(a for a in result.applications if a.application_dir == directory)


def techs(app):
    return [(t.name, t.kind, t.role) for t in app.technologies]


def test_a_rails_application(tmp_path):
    result = scan_agreeing(write_tree(tmp_path / "shop", RAILS))
    app = app_at(result)
    assert techs(app) == [("rails", "framework", "primary"), ("ruby", "language", "supporting")]
    (deps,) = app.dependencies
    assert (deps.ecosystem, deps.package_manager, deps.package_manager_version) == ("ruby", "bundler", "2.5.4")
    assert [(m.path, m.kind) for m in deps.manifests] == [("Gemfile", "gemfile"), ("Gemfile.lock", "gemfile-lock")]
    assert [(d.name, d.specifier, d.group) for d in deps.declared] == [
        ("rails", "~> 7.1.3", "default"), ("pg", "~> 1.1", "default"), ("puma", ">= 5.0", "default"),
        ("debug", "", "development,test"), ("capybara", "", "test")]
    assert app.start.command == "bin/rails server -b 0.0.0.0"
    assert app.start.argv == ["bin/rails", "server", "-b", "0.0.0.0"]
    assert [(p.name, p.command) for p in app.processes] == [("release", "bin/rails db:migrate")]
    (ruby,) = [r for r in app.runtimes if r.ecosystem == "ruby"]
    assert ruby.requires == "3.2.2"
    assert sorted((p.source, p.value) for p in ruby.version_pins) == [
        (".ruby-version", "3.2.2"), ("Gemfile.lock", "3.2.2p53")]
    assert not [d for d in result.diagnostics if d.code == "TL701"]
    (key,) = app.env_vars
    assert (key.names, key.required, key.source, key.origin_path, key.confidence) == (
        ["RAILS_MASTER_KEY"], True, "rails-credentials", "config/credentials.yml.enc", "high")


@pytest.mark.parametrize(
    "credentials, origin",
    [(None, None), ("config/credentials/production.yml.enc", "config/credentials/production.yml.enc")],
)
def test_the_master_key_follows_the_credentials(tmp_path, credentials, origin):
    files = {k: v for k, v in RAILS.items() if k != "config/credentials.yml.enc"}
    if credentials:
        files[credentials] = "abc"
    app = app_at(scan_agreeing(write_tree(tmp_path / "shop", files)))
    assert [v.origin_path for v in app.env_vars] == ([origin] if origin else [])


@pytest.mark.parametrize(
    "change, start, release",
    [
        # Without the binstub the rails command comes through Bundler.
        ({"bin/rails": None}, "bundle exec rails server -b 0.0.0.0", "bundle exec rails db:migrate"),
        # Before Rails 5 the database tasks were rake's.
        ({"Gemfile.lock": "GEM\n  specs:\n    railties (4.2.11)\n"}, "bin/rails server -b 0.0.0.0",
         "bundle exec rake db:migrate"),
        # No migrations, no release process.
        ({"db/migrate/20240101000000_create_users.rb": None}, "bin/rails server -b 0.0.0.0", None),
    ],
)
def test_rails_start_and_release(tmp_path, change, start, release):
    files = dict(RAILS)
    for path, content in change.items():
        if content is None:
            files.pop(path)
        else:
            files[path] = content
    app = app_at(scan_agreeing(write_tree(tmp_path / "shop", files)))
    assert app.start.command == start
    assert [p.command for p in app.processes if p.name == "release"] == ([release] if release else [])


@pytest.mark.parametrize(
    "procfile, start, processes",
    [
        # The Procfile's web is the start; its release wins over the derived one.
        ("web: bundle exec puma -C config/puma.rb\nrelease: bin/rails db:prepare\nworker: bundle exec sidekiq\n",
         "bundle exec puma -C config/puma.rb", [("release", "bin/rails db:prepare"), ("worker", "bundle exec sidekiq")]),
        # Without a web process the start is still derived, and so is the release.
        ("worker: bundle exec sidekiq\n", "bin/rails server -b 0.0.0.0",
         [("worker", "bundle exec sidekiq"), ("release", "bin/rails db:migrate")]),
    ],
)
def test_a_procfile_states_how_rails_runs(tmp_path, procfile, start, processes):
    app = app_at(scan_agreeing(write_tree(tmp_path / "shop", dict(RAILS, Procfile=procfile))))
    assert app.start.command == start
    assert [(p.name, p.command) for p in app.processes] == processes


@pytest.mark.parametrize(
    "files, framework, start",
    [
        ({"Gemfile": 'gem "sinatra"\ngem "puma"\n', "config.ru": "run App\n", "config/puma.rb": ""},
         "sinatra", "bundle exec puma -C config/puma.rb"),
        ({"Gemfile": 'gem "sinatra"\n', "app.rb": "require 'sinatra'\n"}, "sinatra", None),
        ({"Gemfile": 'gem "rack"\ngem "thin"\ngem "unicorn"\n', "config.ru": "run ->(env) { [200, {}, []] }\n"},
         "rack", "bundle exec unicorn"),
        ({"Gemfile": 'gem "rack"\n', "config.ru": "run App\n"}, "rack", "bundle exec rackup config.ru"),
        ({"Gemfile": 'gem "hanami", "~> 2.1"\n', "config/app.rb": "module Bookshelf\nend\n", "config.ru": ""},
         "hanami", "bundle exec rackup config.ru"),
    ],
)
def test_rack_family(tmp_path, files, framework, start):
    app = app_at(scan_agreeing(write_tree(tmp_path / "app", files)))
    primary = [t.name for t in app.technologies if t.role == "primary"]
    assert primary == [framework]
    assert (app.start.command if app.start else None) == start


@pytest.mark.parametrize(
    "files",
    [
        # A gem: a gemspec and a Gemfile that takes its gems from it.
        {"Gemfile": 'source "https://rubygems.org"\ngemspec\n', "tiny.gemspec": "Gem::Specification.new\n",
         "lib/tiny.rb": ""},
        # Rails declared without an application around it (an engine's dummy-less gem).
        {"Gemfile": 'gem "rails"\n', "lib/engine.rb": ""},
        # Hanami declared without its configuration.
        {"Gemfile": 'gem "hanami"\n'},
    ],
)
def test_not_applications(tmp_path, files):
    result = scan_agreeing(write_tree(tmp_path / "lib", files))
    assert result.applications == []
    assert [d.code for d in result.diagnostics] == ["TL102"]


def test_pins_that_disagree(tmp_path):
    files = dict(RAILS, **{".ruby-version": "3.3.0\n"})
    result = scan_agreeing(write_tree(tmp_path / "shop", files))
    (d,) = [d for d in result.diagnostics if d.code == "TL701"]
    assert d.severity == "warning" and d.path == "."
    assert "3.3.0" in d.message and "3.2.2" in d.message and d.message.startswith("contradictory Ruby version pins")


def test_a_javascript_bundler_joins_the_rails_application(tmp_path):
    files = dict(RAILS, **{"package.json": '{"name": "shop", "scripts": {"build": "esbuild app/javascript/*.*"},'
                                           ' "devDependencies": {"esbuild": "^0.20"}}'})
    result = scan_agreeing(write_tree(tmp_path / "shop", files))
    (app,) = result.applications
    assert [t.name for t in app.technologies if t.role == "primary"] == ["rails"]
    assert [s.name for s in app.build_scripts] == ["build"]
    assert sorted(d.ecosystem for d in app.dependencies) == ["node", "ruby"]


@pytest.mark.parametrize(
    "gemfile, rows",
    [
        ('gem "a", "~> 1", require: false # comment\n', [("a", "~> 1", "default")]),
        ('eval_gemfile "Gemfile.local"\ngem "b"\n', [("b", "", "default")]),
        ('%w[x y].each { |n| gem n }\ngem "c", git: "https://example.com/c.git"\n', [("c", "", "default")]),
        ('group :test do\n  gem "d", group: :ci\nend\n', [("d", "", "test,ci")]),
    ],
)
def test_gemfile_declarations(tmp_path, gemfile, rows):
    root = write_tree(tmp_path / "app", {"Gemfile": 'gem "rack"\n' + gemfile, "config.ru": ""})
    (deps,) = app_at(scan_agreeing(root)).dependencies
    assert [(d.name, d.specifier, d.group) for d in deps.declared][1:] == rows


def test_vendored_bundles_are_not_walked(tmp_path):
    files = dict(RAILS, **{"vendor/bundle/ruby/3.2.0/gems/rack-3.0/Gemfile": 'gem "rack"\n',
                           "vendor/bundle/ruby/3.2.0/gems/rack-3.0/config.ru": ""})
    result = scan_agreeing(write_tree(tmp_path / "shop", files))
    assert [a.application_dir for a in result.applications] == ["."]
