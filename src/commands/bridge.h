#pragma once
// Answers of the command bridge: results, error texts and VerifyError
// objects, and the jobs of the asynchronous commands.

#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/commands.h"
#include "core/json.h"
#include "core/worker_pool.h"
#include "platform/shell.h"

namespace vokari::commands::bridge {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

inline void reject(platform::Reply& reply, const Error& error) {
  reply.reject(dump(json(s(error))));
}
inline void reject(platform::Reply& reply, const std::string& text) { reply.reject(dump(json(text))); }
inline void reject(platform::Reply& reply, const VerifyError& error) {
  reply.reject(dump(ordered_json(error)));
}

template <class T>
void resolve(platform::Reply& reply, const T& value) {
  if constexpr (std::same_as<T, json>) {
    reply.resolve(dump(value));
  } else {
    reply.resolve(dump(ordered_json(value)));
  }
}

// Sends what a command returned: a plain result, or an expected whose error
// is an Error, a text or a VerifyError.
template <class R>
void send(platform::Reply& reply, R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!outcome) {
      reject(reply, outcome.error());
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      reply.resolve("null");
    } else {
      resolve(reply, *outcome);
    }
  } else {
    resolve(reply, outcome);
  }
}

// Runs `work` as one job on the pool and answers with its outcome; a job
// that ends by an exception answers `interrupted` instead.
template <class Work, class Interrupted>
void run_async(WorkerPool& pool, std::shared_ptr<platform::Reply> reply, Work work,
               Interrupted interrupted) {
  pool.submit([reply = std::move(reply), work = std::move(work),
               interrupted = std::move(interrupted)]() mutable {
    using R = std::invoke_result_t<Work&>;
    std::optional<R> outcome;
    try {
      outcome.emplace(work());
    } catch (...) {
    }
    if (outcome) {
      send(*reply, std::move(*outcome));
    } else {
      reject(*reply, interrupted);
    }
  });
}

}  // namespace vokari::commands::bridge
