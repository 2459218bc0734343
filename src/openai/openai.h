/*
 * Declares the OpenAI API calls for chat, transcription and key verification over a
 * caller-supplied http::Client, plus the error and body builders they share.
 */
#pragma once
// The program's only client of the OpenAI HTTP API.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "http/client.h"

namespace vokari::openai {

// The text is trimmed of surrounding blanks, and the token counts are zero when the reply omits
// them or they are not unsigned numbers.
struct ChatReply {
  std::string text;
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
};

namespace key_check {
// The outcomes of verify_key: Ok for any 2xx, Invalid for 401, NoCredit for 429 or a quota error
// body, Http for other statuses, and Network when no reply came.
struct Ok {};
struct Invalid {};
struct NoCredit {};
struct Http {
  uint16_t status = 0;
};
struct Network {
  std::string message;
};
}  // namespace key_check
using KeyCheck = std::variant<key_check::Ok, key_check::Invalid, key_check::NoCredit,
                              key_check::Http, key_check::Network>;

// Errors name label; a non-2xx status or a reply without choices[0].message.content as a string
// fails.
Result<ChatReply> chat_inner(http::Client& client, std::string_view base_url,
                             std::string_view key, std::string_view model, float temperature,
                             std::string_view system, std::string_view user, bool json_mode,
                             std::string_view label);

// language and prompt become form parts only when set, and a mime that does not parse is left out.
Result<std::string> transcribe(http::Client& client, std::string_view base_url,
                               std::string_view key, std::string_view model,
                               const std::optional<std::string>& language,
                               const std::optional<std::string>& prompt,
                               std::span<const uint8_t> audio, std::string_view file_name,
                               std::string_view mime);

KeyCheck verify_key(http::Client& client, std::string_view base_url, std::string_view key);

// Builds the error for a non-2xx reply from its label, status and body.
Error http_error(std::string_view label, long status, std::string_view body);

// The chat request body, compact, keys in ascending order.
std::string chat_body(std::string_view model, float temperature, std::string_view system,
                      std::string_view user, bool json_mode);

}  // namespace vokari::openai
