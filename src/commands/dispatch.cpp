// The command bridge: the table of commands, argument taking and answers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/bridge.h"
#include "commands/commands.h"
#include "commands/handlers.h"
#include "state/app.h"

namespace vokari::commands {

// The page gets only this text; any deeper causes the Error carries are never sent.
std::string s(const Error& error) { return error.message(); }

// Writes "kind" before "message", and ordered_json keeps that insertion order in what the page
// receives when connect_api_key is rejected.
void to_json(ordered_json& j, const VerifyError& e) {
  j = ordered_json::object();
  j["kind"] = e.kind;
  j["message"] = e.message;
}

// transcribe_file's result uses the same fixed order: "raw", then "cleaned".
void to_json(ordered_json& j, const TranscriptResult& t) {
  j = ordered_json::object();
  j["raw"] = t.raw;
  j["cleaned"] = t.cleaned;
}

namespace {

using Handler = std::function<void(App&, platform::Invocation&)>;

// A command of the table: how it runs and the keys of its arguments, in the
// order they are taken.
struct Command {
  // Answers through the invocation's reply itself. A sync command answers before it returns; a
  // pool command answers later from its job.
  Handler run;
  // argument_keys copies this list, so it must hold the same names, in the same order, that run
  // takes.
  std::vector<std::string> keys;
};

// An argument of type T under a key.
template <class T>
struct Key {
  // Points at a string literal in the table, which lives for the whole program.
  const char* name;
};
using Text = Key<std::string>;
using Int = Key<int64_t>;
using Bool = Key<bool>;
using Items = Key<std::vector<VocabItem>>;

// Takes the arguments in order; the first bad one ends the call.
template <class... T>
std::expected<std::tuple<T...>, std::string> take_all(const platform::Invocation& call,
                                                      Key<T>... keys) {
  // Optionals let each value wait empty until its key has been taken, so T needs no default
  // constructor.
  std::tuple<std::optional<T>...> values;
  std::string error;
  const std::tuple<Key<T>...> names{keys...};
  // The fold over && stops at the first false. For update_setting with "key" missing, the error
  // names "key" and "value" is never looked at. ok is true only when every take succeeded.
  bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&]<size_t J>() {
      using U = std::tuple_element_t<J, std::tuple<T...>>;
      // take already builds the page's rejection text for a missing or mistyped key; it becomes
      // this call's error unchanged.
      auto value = take<U>(call.args, call.command, std::get<J>(names).name);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<J>(values) = std::move(*value);
      return true;
    };
    return (one.template operator()<I>() && ...);
  }(std::index_sequence_for<T...>{});
  if (!ok) return std::unexpected(std::move(error));
  // Reached only when ok is true, so every optional holds a value before it is dereferenced.
  return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

// A command that runs to its end inside the dispatch, on the main thread.
template <class F, class... T>
Command sync(F f, Key<T>... keys) {
  // f and the keys are copied into the handler, so each table entry needs nothing outside itself.
  Handler handler = [f, keys...](App& app, platform::Invocation& call) {
    auto args = take_all(call, keys...);
    // A bad argument rejects the call before f runs.
    if (!args) {
      bridge::reject(*call.reply, args.error());
      return;
    }
    auto run = [&](auto&&... a) { return f(app, std::move(a)...); };
    using R = decltype(std::apply(run, std::move(*args)));
    // A void command has nothing to send, so its success is answered with JSON null, as send does
    // for an expected<void>.
    if constexpr (std::is_void_v<R>) {
      std::apply(run, std::move(*args));
      call.reply->resolve("null");
    } else {
      bridge::send(*call.reply, std::apply(run, std::move(*args)));
    }
  };
  // The key names come straight from the Key arguments, so argument_keys lists exactly what the
  // handler takes.
  return {std::move(handler), {keys.name...}};
}

// A command whose work runs as one job on the pool for blocking work; the
// dispatch returns at once and the job answers when done.
template <class F, class Interrupted, class... T>
Command on_pool(F f, Interrupted interrupted, Key<T>... keys) {
  Handler handler = [f, interrupted, keys...](App& app, platform::Invocation& call) {
    // Arguments are taken on the main thread, so a bad one is rejected before any job is queued.
    auto args = take_all(call, keys...);
    if (!args) {
      bridge::reject(*call.reply, args.error());
      return;
    }
    // The job gets its own share of the reply, so it can still answer after the dispatch has
    // returned. The taken arguments are moved into the job.
    bridge::run_async(
        app.blocking_pool(), call.reply,
        [&app, f, args = std::move(*args)]() mutable {
          return std::apply([&](auto&&... a) { return f(app, std::move(a)...); }, std::move(args));
        },
        interrupted);
  };
  return {std::move(handler), {keys.name...}};
}

// Works like on_pool, but connect_api_key_precheck refuses a blank key on the main thread without
// queuing a job. Only the trimmed key reaches the network check.
Command connect_api_key_command(Text key_arg) {
  Handler handler = [key_arg](App& app, platform::Invocation& call) {
    auto key = take_all(call, key_arg);
    if (!key) {
      bridge::reject(*call.reply, key.error());
      return;
    }
    auto trimmed = connect_api_key_precheck(std::move(std::get<0>(*key)));
    if (!trimmed) {
      bridge::reject(*call.reply, trimmed.error());
      return;
    }
    // An interrupted job answers with a VerifyError of kind "unknown". The page then gets the same
    // object shape as for every other failure of this command.
    bridge::run_async(
        app.blocking_pool(), call.reply,
        [&app, k = std::move(*trimmed)]() mutable { return connect_api_key(app, std::move(k)); },
        VerifyError{"unknown", "Validering blev afbrudt. Prøv igen."});
  };
  return {std::move(handler), {key_arg.name}};
}

// Both update commands answer with this text when their job ends by an exception.
constexpr char kUpdateInterrupted[] = "opdateringen blev afbrudt";

Command check_update_command() {
  Handler handler = [](App& app, platform::Invocation& call) {
    bridge::run_async(
        app.blocking_pool(), call.reply,
        [&app]() -> Result<ordered_json> {
          // An error passes through as the rejection. No newer release resolves to null, and a
          // newer one resolves to the UpdateInfo object.
          auto info = check_update(app);
          if (!info) return fail(std::move(info.error()));
          return *info ? ordered_json(**info) : ordered_json(nullptr);
        },
        std::string(kUpdateInterrupted));
  };
  return {std::move(handler), {}};
}

// A successful installation restarts the program: that call is never answered.
Command install_update_command() {
  // Submits directly instead of using run_async, so that each outcome of the Result<bool> can be
  // handled on its own.
  Handler handler = [](App& app, platform::Invocation& call) {
    app.blocking_pool().submit([&app, reply = call.reply] {
      std::optional<Result<bool>> outcome;
      try {
        outcome.emplace(install_update(app));
      } catch (...) {
      }
      // No outcome means install_update ended by an exception.
      if (!outcome) {
        bridge::reject(*reply, std::string(kUpdateInterrupted));
      } else if (!*outcome) {
        bridge::reject(*reply, outcome->error());
      } else if (!**outcome) {
        // Only a false outcome (no newer release) is answered, with null. A true outcome sends
        // nothing from this job.
        reply->resolve("null");
      }
    });
  };
  return {std::move(handler), {}};
}

// Built on the first call. C++ runs that initialisation once even when several threads call at the
// same time. The transparent comparator lets find look up any string type that compares with
// std::string.
const std::map<std::string, Command, std::less<>>& table() {
  static const std::map<std::string, Command, std::less<>> commands = {
      {"get_settings", sync(get_settings)},
      {"update_setting", sync(update_setting, Text{"key"}, Text{"value"})},
      {"set_ptt_key", sync(set_ptt_key, Text{"key"})},
      {"set_autostart", sync(set_autostart, Bool{"enabled"})},
      {"set_microphone", sync(set_microphone, Text{"device"})},
      {"ensure_mic", sync(ensure_mic)},
      {"list_microphones", sync(list_microphones)},
      {"has_api_key", sync(has_api_key)},
      {"clear_api_key", sync(clear_api_key)},
      {"get_usage_summary", sync(get_usage_summary)},
      {"reset_usage", sync(reset_usage)},
      {"accessibility_ok", sync(accessibility_ok)},
      {"wayland_session", sync(wayland_session)},
      {"tray_available", sync(tray_available)},
      {"quit_app", sync(quit_app)},
      {"open_microphone_settings", sync(open_microphone_settings)},
      {"open_accessibility_settings", sync(open_accessibility_settings)},
      {"open_url", sync(open_url, Text{"url"})},
      {"app_version", sync(app_version)},
      {"list_modes", sync(list_modes)},
      {"set_active_mode", sync(set_active_mode, Int{"modeId"})},
      {"create_mode", sync(create_mode, Text{"name"}, Text{"description"}, Text{"systemPrompt"},
                           Text{"llmModel"})},
      {"update_mode", sync(update_mode, Int{"id"}, Text{"name"}, Text{"description"},
                           Text{"systemPrompt"}, Text{"llmModel"})},
      {"delete_mode", sync(delete_mode, Int{"id"})},
      {"list_vocab", sync(list_vocab)},
      {"add_vocab", sync(add_vocab, Text{"term"}, Text{"replacement"})},
      {"delete_vocab", sync(delete_vocab, Int{"id"})},
      {"import_vocab", sync(import_vocab, Items{"items"})},
      {"list_snippets", sync(list_snippets)},
      {"add_snippet", sync(add_snippet, Text{"trigger"}, Text{"expansion"})},
      {"delete_snippet", sync(delete_snippet, Int{"id"})},
      {"get_recent_history", sync(get_recent_history, Int{"limit"})},
      {"delete_history", sync(delete_history, Int{"id"})},
      {"clear_history", sync(clear_history)},
      {"list_reminders", sync(list_reminders)},
      {"delete_reminder", sync(delete_reminder, Int{"id"})},
      {"trigger_ask", sync(trigger_ask)},
      {"stop_ask", sync(stop_ask)},
      {"get_ask_state", sync(get_ask_state)},
      {"hide_ask_panel", sync(hide_ask_panel)},
      {"trigger_reminder", sync(trigger_reminder)},
      {"get_reminder_state", sync(get_reminder_state)},
      {"hide_reminder", sync(hide_reminder)},
      {"connect_api_key", connect_api_key_command(Text{"key"})},
      {"transcribe_file", on_pool(transcribe_file, std::string("transskriptionen blev afbrudt"),
                                  Text{"path"})},
      {"reprocess_history", on_pool(reprocess_history, std::string("genbehandlingen blev afbrudt"),
                                    Int{"id"}, Int{"modeId"})},
      {"check_update", check_update_command()},
      {"install_update", install_update_command()},
  };
  return commands;
}

}  // namespace

// Walks the table in key order, so the result is sorted by command name. A command with no
// arguments maps to an empty list.
std::map<std::string, std::vector<std::string>> argument_keys() {
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& [name, command] : table()) keys.emplace(name, command.keys);
  return keys;
}

}  // namespace vokari::commands

namespace vokari::run {

// An unknown name returns false and leaves the reply unanswered here for the caller. True means
// the call was dispatched, not answered: a pool command answers later from its job.
bool invoke_handler(App& app, platform::Invocation&& call) {
  const auto& commands = commands::table();
  auto it = commands.find(call.command);
  if (it == commands.end()) return false;
  it->second.run(app, call);
  return true;
}

}  // namespace vokari::run
