/*
 * Each process_ function transcribes a take's samples, records the transcription cost and passes a
 * non-blank transcript to answer_question or make_reminder, which call the chat model and record
 * its cost too.
 */
#pragma once
// Questions and reminders by voice.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "recorder/pipeline.h"

namespace vokari::recorder {

Result<void> process_question(App& app, std::span<const int16_t> samples, uint32_t rate,
                              uint64_t take);
Result<void> process_reminder(App& app, std::span<const int16_t> samples, uint32_t rate,
                              uint64_t take);
Result<void> answer_question(App& app, const PipelineCfg& cfg, std::string_view key,
                             http::Client& client, std::string_view question);
Result<void> make_reminder(App& app, const PipelineCfg& cfg, std::string_view key,
                           http::Client& client, std::string_view text);
// Called by run_due once for each due reminder.
void flash_reminder(App& app, std::string_view text);

}  // namespace vokari::recorder
