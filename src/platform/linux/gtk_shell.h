#pragma once
// The desktop shell over GTK 3 and WebKitGTK: the manifest's windows, each
// holding one web view of a shared web process, the pages served from the
// embedded assets, the command bridge, events, the status item,
// notifications, exit and restart.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "platform/app_config.h"
#include "platform/linux/instance_claim.h"
#include "platform/linux/main_queue.h"
#include "platform/linux/own_process.h"
#include "platform/linux/reload_budget.h"
#include "platform/linux/private_folder.h"
#include "platform/shell.h"

namespace vokari::platform {

class GtkViewWindow;

class GtkShell : public Shell {
 public:
  // Opens the display; the calling thread becomes the main thread. `own` is
  // what a restart starts again; `claim` is this copy's claim to be the one
  // that runs, which the event loop serves and a restart passes on.
  static Result<std::unique_ptr<GtkShell>> create(AppConfig config,
                                                  OwnProcess own = read_own_process(),
                                                  InstanceClaim claim = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the windows (hidden) with their pages, runs the set-up handler
  // and then the event loop until exit(). Answers the exit code; a failed
  // set-up writes "Failed to setup app: ..." and answers 1 before any window
  // shows. Main thread only.
  int run(Handlers handlers);

  // Shell
  Window* window(std::string_view label) override;
  Result<void> emit_all(std::string_view event, std::string_view payload_json) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) override;
  Result<void> run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override { return queue_.on_main(); }
  Result<std::filesystem::path> app_data_dir() override;
  Result<void> set_accessory_policy() override;
  Result<Image> decode_png(std::span<const uint8_t> png) override;
  std::optional<Image> default_window_icon() override { return config_.window_icon; }
  Result<std::unique_ptr<StatusItem>> create_status_item(StatusItemSpec spec) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  void exit(int code) override;
  Result<void> restart() override;

  // Main thread, at every key press: whether it may begin a take. Not once
  // another copy of the program went on beside this one while it did not
  // answer: this one then ends as soon as no take is under way.
  bool takes_keys();

  const AppConfig& config() const { return config_; }
  MainQueue& queue() { return queue_; }
  // The folder the status item's icons are written to, made on first use:
  // icons/ in the runtime folder, else a folder of its own in /tmp.
  Result<const PrivateFolder*> icon_folder();

  // For the bridge (main thread).
  // `sink` takes the answer's envelope text, exactly once.
  void handle_page_call(GtkViewWindow& from, std::string message_json,
                        std::function<void(std::string)> sink);
  bool handle_window_event(const std::string& label, WindowEvent event);
  // The views' web process ended (each view says so): their pages load again
  // once all have, as often as the reload budget allows.
  void page_process_ended();
  // Loads the pages whose process ended again, when the budget allows; when
  // it does not, and a window shows a page that is gone (or `showing` is
  // about to), as soon as it does.
  void revive_pages(const GtkViewWindow* showing = nullptr);
  // The clock the reload budget counts by; tests move it on.
  void set_reload_clock(const clock::Steady& clock) { reload_clock_ = &clock; }

 private:
  GtkShell(AppConfig config, OwnProcess own, InstanceClaim claim);
  void create_windows();
  void shell_operation(GtkViewWindow& from, const std::string& op, const json& args,
                       std::shared_ptr<Reply> reply);

  void leave_to_other();
  static int leave_when_idle(void* self);  // a GSourceFunc

  static std::string emit_script(std::string_view event, std::string_view payload_json);
  // A signal source's callback (a gboolean(gpointer)).
  template <int Signal>
  static int signalled(void* self);
  // The reload budget's refusal is over (a gboolean(gpointer)).
  static int revive_due(void* self);

  AppConfig config_;
  MainQueue queue_;
  Handlers handlers_;
  // Fixed once create() returns; the window objects live as long as the shell.
  std::map<std::string, std::unique_ptr<GtkViewWindow>, std::less<>> windows_;
  std::vector<GtkViewWindow*> window_order_;
  void* web_context_ = nullptr;  // WebKitWebContext*
  void* settings_ = nullptr;     // WebKitSettings*
  void* loop_ = nullptr;         // GMainLoop*
  std::atomic<int> exit_code_{0};
  // Set by exit() and restart(): the program is on its way out.
  std::atomic<bool> ending_{false};
  // Set by exit(): a restart asked for meanwhile does not happen.
  std::atomic<bool> quitting_{false};
  OwnProcess own_;
  InstanceClaim claim_;
  // Main thread.
  bool leaving_ = false;  // to the copy that went on beside this one
  ReloadBudget reload_budget_;
  const clock::Steady* reload_clock_ = &clock::steady();
  bool revive_queued_ = false;
  unsigned revive_source_ = 0;  // the timeout that tries again
  std::mutex icon_folder_mutex_;
  std::optional<PrivateFolder> icon_folder_;
  std::optional<std::filesystem::path> icon_temp_;  // removed with the shell
};

}  // namespace vokari::platform
