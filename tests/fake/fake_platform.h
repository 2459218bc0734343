#pragma once
// A platform that records what the program asks of it, for tests. Its "main
// thread" is a thread of its own that runs queued work in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vokari::fake {

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  void post(std::function<void()> work);
  bool on_main() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Runs `work` on the main thread and waits for it.
  void run_sync(const std::function<void()>& work);
  // Waits until every queued piece of work has run.
  void drain();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool running_work_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct EmittedEvent {
  std::string target;  // "*" for every window
  std::string event;
  std::string payload;  // the JSON text as sent
  ordered_json json() const { return ordered_json::parse(payload); }
};

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_visible_on_all_workspaces(bool on) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_position(int32_t x, int32_t y) override;
  Result<platform::Size> outer_size() override;
  Result<std::optional<platform::Monitor>> current_monitor() override;
  Result<std::optional<platform::Monitor>> primary_monitor() override;
  Result<void> apply_sidebar_background() override;

  // What the program did, in order: "show", "hide", "focus", "on_top=1",
  // "all_workspaces=1", "ignore_cursor=1", "position=540,824", "sidebar".
  std::vector<std::string> ops();
  void clear_ops();

  // Settings of the fake.
  std::optional<platform::Size> size = platform::Size{360, 64};
  std::optional<platform::Monitor> monitor = platform::Monitor{0, 25, 1440, 875, 1.0};
  std::optional<platform::Monitor> primary;
  bool fail_ops = false;

  // Current state.
  bool visible = false;
  bool on_top = false;
  bool all_workspaces = false;
  bool ignore_cursor = false;
  std::optional<std::pair<int32_t, int32_t>> position;

 private:
  Result<void> record(std::string op);
  std::string label_;
  std::mutex mutex_;
  std::vector<std::string> ops_;
};

class FakeStatusItem : public platform::StatusItem {
 public:
  Result<void> set_menu(const platform::Menu& menu) override;
  Result<void> set_tooltip(std::string_view tooltip) override;
  Result<void> set_icon(const platform::Icon& icon, bool as_template) override;
  bool shown() const override { return shown_now.load(); }

  std::mutex mutex;
  platform::Menu menu;
  std::string tooltip;
  platform::Icon icon;
  bool icon_template = false;
  int menu_sets = 0;
  std::atomic<bool> shown_now{true};
};

class FakeShell : public platform::Shell {
 public:
  FakeShell();
  platform::Window* window(std::string_view label) override;
  Result<void> emit_all(std::string_view event, std::string_view payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       std::string_view payload) override;
  Result<void> run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override { return main.on_main(); }
  Result<std::filesystem::path> app_data_dir() override;
  Result<void> set_accessory_policy() override { return {}; }
  Result<platform::Image> decode_png(std::span<const uint8_t> png) override;
  std::optional<platform::Image> default_window_icon() override { return std::nullopt; }
  Result<std::unique_ptr<platform::StatusItem>> create_status_item(
      platform::StatusItemSpec spec) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  void exit(int code) override { exit_code = code; }
  // Counts; the process goes on (the program takes a returned success as a
  // restart that did not end it).
  Result<void> restart() override;

  // Settings and records of the fake.
  FakeWindow& win(const std::string& label) { return *windows.at(label); }
  void remove_window(const std::string& label) { windows.erase(label); }
  std::vector<EmittedEvent> events();
  std::vector<EmittedEvent> events_named(const std::string& name);
  void clear_events();
  // Clicks a menu item as the user would (on the main thread).
  void click_menu(const std::string& id);
  // Reports on the main thread, as the desktop would, whether it shows the item.
  void report_shown(bool shown);

  MainLoop main;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::optional<std::filesystem::path> data_dir;
  bool refuse_main = false;
  bool fail_status_item = false;
  FakeStatusItem* status_item = nullptr;  // owned by the program
  std::function<void(const std::string&)> on_menu;
  std::function<void(bool)> on_shown;
  std::atomic<int> exit_code{-1};
  std::atomic<int> restarts{0};
  std::optional<std::string> restart_error;
  std::vector<std::pair<std::string, std::string>> notifications;

 private:
  std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

struct FakeDeviceSpec {
  std::string name;
  uint32_t id = 0;
  bool input = true;
  bool name_fails = false;
  platform::InputConfig config{platform::SampleFormat::I16, 48000, 1};
  bool config_fails = false;
  platform::Transport transport = platform::Transport::Other;
};

class FakeStream;

class FakeAudioHost : public platform::AudioHost {
 public:
  Result<std::vector<platform::DeviceRef>> devices() override;
  std::optional<platform::DeviceRef> default_input_device() override;
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(
      const platform::DeviceRef& device, platform::StreamConfig config,
      platform::SampleFormat format, platform::DataCallback on_data,
      platform::ErrorCallback on_error) override;
  std::vector<platform::DeviceEntry> input_device_entries() override;
  std::optional<uint32_t> default_input_id() override;
  bool lid_is_open() override;
  void request_mic_access() override { mic_access_requests++; }

  // Settings.
  void set_devices(std::vector<FakeDeviceSpec> devices);
  void set_default(std::optional<uint32_t> id);
  std::atomic<bool> lid_open{true};
  std::atomic<bool> enumeration_fails{false};
  std::atomic<bool> build_fails{false};
  std::atomic<bool> play_fails{false};

  // Records.
  std::atomic<int> mic_access_requests{0};
  std::atomic<int> lid_reads{0};
  std::atomic<int> streams_built{0};
  std::atomic<int> streams_open{0};
  std::atomic<int> max_streams_open{0};  // most streams open at the same time
  std::atomic<int> entry_queries{0};     // calls of input_device_entries()
  // The name of the device of the last stream built.
  std::string last_stream_device();
  platform::StreamConfig last_stream_config();

  // Feeds one buffer (interleaved, in the stream's format) to the open stream.
  // false when no stream is playing.
  bool feed(const void* samples, size_t count);
  bool feed_i16(const std::vector<int16_t>& samples) { return feed(samples.data(), samples.size()); }
  // Reports a stream error, as when the device disappears.
  void fail_stream(const std::string& message);

 private:
  friend class FakeStream;
  std::mutex mutex_;
  std::vector<FakeDeviceSpec> devices_;
  std::optional<uint32_t> default_id_;
  FakeStream* playing_ = nullptr;
  std::string last_stream_device_;
  platform::StreamConfig last_stream_config_;
};

class FakeSound : public platform::SoundOutput {
 public:
  Result<void> play_wav(std::span<const uint8_t> wav) override;
  // Sizes of the WAV files played, in order.
  std::vector<size_t> played();

 private:
  std::mutex mutex_;
  std::vector<size_t> played_;
};

class FakeKeyMonitor : public platform::KeyMonitor {
 public:
  bool accessibility_trusted(bool prompt) override;
  Result<void> install(std::function<void(uint32_t, bool)> handler,
                       std::function<bool(uint32_t)> untappable) override;
  bool wayland_session() override { return wayland; }
  std::atomic<bool> trusted{true};
  std::atomic<bool> wayland{false};
  std::atomic<int> prompts{0};
  std::atomic<int> queries{0};
  std::function<void(uint32_t, bool)> handler;
  std::function<bool(uint32_t)> untappable;
  std::atomic<bool> installed{false};
};

// The clipboard and the "application in front": a paste shortcut makes the
// application read the clipboard as the text it received. Like another
// program, it reads a little after the keystroke, on a thread of its own.
class FakeDesktop : public platform::Clipboard, public platform::KeySynthFactory {
 public:
  ~FakeDesktop() override;
  Result<void> open() override;
  Result<std::string> read_text() override;
  Result<std::optional<platform::SavedText>> save() override;
  Result<void> write_text(std::string_view text, bool concealed) override;
  // Leaves the clipboard alone when its text is no longer what the last write put there.
  Result<void> put_back(std::optional<std::string_view> text, bool concealed) override;
  void watch_reader(const platform::FrontApp& reader) override;
  bool reader_served() override;
  Result<std::unique_ptr<platform::KeySynth>> create() override;
  // The application in front: it pastes with the shortcut.
  platform::FrontApp front_app() override;

  std::mutex mutex;
  std::optional<std::string> text;  // none: no plain text on the clipboard
  bool concealed = false;
  bool fail_open = false;
  bool fail_save = false;  // the clipboard cannot be asked what it holds
  bool fail_write = false;
  bool fail_synth = false;
  std::optional<std::string> fail_key;  // error text of a failing key event
  // Runs after the paste shortcut, on the main thread (e.g. the user copying).
  std::function<void()> after_paste;
  // Runs on the main thread as the synthesiser is created, before any key.
  std::function<void()> before_keys;
  // How long after the paste shortcut the application reads the clipboard,
  // and whether it does at all.
  std::chrono::milliseconds read_delay{10};
  bool takes_paste = true;
  // Whether the application watched since the last write has read it.
  bool reader_read = false;
  std::vector<std::string> pasted;    // texts the application received
  std::vector<std::string> key_log;   // "down ctrl", "click v", "up ctrl", "shift+insert"
  std::optional<std::string> written;  // the last write's text, until its put-back
  std::optional<platform::FrontApp> reader;  // watched since the last write

  // Starts the application's read of the clipboard (the mutex held).
  void schedule_read();

 private:
  std::vector<std::thread> readers_;
};

class FakeOpener : public platform::Opener {
 public:
  Result<void> open(std::string_view target) override;
  Result<void> open_sound_settings() override;
  // Recorded as "accessibility-settings".
  Result<void> open_accessibility_settings() override;
  std::vector<std::string> opened();
  bool fail = false;

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

class FakeLoginItem : public platform::LoginItem {
 public:
  Result<void> set_enabled(bool enabled) override;
  std::optional<std::string> fail_with;
  std::atomic<bool> enabled{false};
  std::atomic<int> calls{0};
};

class FakeMenuEntry : public platform::MenuEntry {
 public:
  Result<void> install() override;
  std::optional<std::string> fail_with;
  std::atomic<int> installs{0};
};

// The updater service: each built updater answers as the settings say.
class FakeUpdater : public platform::UpdaterService {
 public:
  Result<std::unique_ptr<platform::Updater>> build() override;

  // Settings, made before the program uses it.
  std::optional<std::string> build_error;
  std::optional<std::string> check_error;
  std::optional<platform::Release> offer;  // none: no newer release
  std::optional<std::string> install_error;
  std::function<void()> on_install;  // runs inside the installation

  // Records.
  std::atomic<int> builds{0};
  std::atomic<int> checks{0};
  std::atomic<int> installs{0};
  std::vector<std::string> installed;  // versions installed, in order
};

// Sleeps of the background threads take no time: each is recorded and
// handed to `on_sleep` on the sleeping thread.
class FakeSleeper : public platform::Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds duration) override;
  // Unset, or answering false: the sleeping thread waits for ever.
  std::function<bool(std::chrono::milliseconds)> on_sleep;
  std::vector<std::chrono::milliseconds> slept();

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> slept_;
};

class FakePlatform : public platform::Platform {
 public:
  platform::Shell& shell() override { return real_shell != nullptr ? *real_shell : shell_; }
  platform::AudioHost& audio() override { return audio_; }
  platform::SoundOutput& sound() override { return sound_; }
  platform::KeyMonitor& keys() override { return keys_; }
  platform::Clipboard& clipboard() override { return desktop_; }
  // The application in front pastes with the shortcut: this is never used.
  platform::Clipboard& primary_selection() override { return desktop_; }
  platform::KeySynthFactory& key_synth() override { return desktop_; }
  platform::Opener& opener() override { return opener_; }
  platform::LoginItem& login_item() override { return login_; }
  platform::MenuEntry& menu_entry() override { return menu_entry_; }
  platform::UpdaterService& updater() override { return updater_; }
  platform::Sleeper& sleeper() override { return sleeper_; }

  // A real desktop shell in place of the fake one: its windows, pages and
  // main queue, with everything else still fake.
  platform::Shell* real_shell = nullptr;
  FakeShell shell_;
  FakeAudioHost audio_;
  FakeSound sound_;
  FakeKeyMonitor keys_;
  FakeDesktop desktop_;
  FakeOpener opener_;
  FakeLoginItem login_;
  FakeMenuEntry menu_entry_;
  FakeUpdater updater_;
  FakeSleeper sleeper_;
};

}  // namespace vokari::fake
