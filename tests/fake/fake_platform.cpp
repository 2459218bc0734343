/*
 * Test doubles for the platform layer: a worker thread standing in for the main loop, windows and
 * a shell that log what is done to them, an audio host whose playing stream the test feeds by
 * hand, a desktop that fakes the clipboard and key synthesis, and openers, updaters and a sleeper
 * that count their calls. State is guarded by each object's own mutex, and tests read it back
 * through accessors that return copies. Callbacks handed to create_status_item are kept on the
 * shell and later run on the MainLoop thread by click_menu and report_shown, so tests drive them
 * in order.
 */
#include "fake_platform.h"

#include <algorithm>
#include <utility>

namespace vokari::fake {

// ---- MainLoop ---------------------------------------------------------------

MainLoop::MainLoop() {
  // Items run one at a time in the order posted; the thread leaves only when stopping is set and
  // the queue is empty, so work posted before destruction still runs.
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
        // Set under the lock before the item leaves the queue, so drain cannot see an empty queue
        // and return while this item is still running.
        running_work_ = true;
      }
      // Run without the lock so the work may itself post further work.
      work();
      {
        std::lock_guard lock(mutex_);
        running_work_ = false;
        // Only an empty queue wakes drain; an item that posted more keeps drain waiting.
        if (queue_.empty()) idle_.notify_all();
      }
    }
  });
}

MainLoop::~MainLoop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the worker cannot check the predicate and go to sleep between the
    // store and the notify.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void MainLoop::run_sync(const std::function<void()>& work) {
  // From the loop's own thread the work runs inline: posting it and waiting would block the only
  // thread that could run it.
  if (on_main()) {
    work();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The notify happens while m is held, so the waiting caller cannot return and destroy m and cv
  // before notify_all finishes with them.
  post([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void MainLoop::drain() {
  std::unique_lock lock(mutex_);
  // Returns once nothing is queued and nothing runs, including work queued by work that ran
  // meanwhile.
  idle_.wait(lock, [this] { return queue_.empty() && !running_work_; });
}

// ---- FakeWindow -------------------------------------------------------------

Result<void> FakeWindow::record(std::string op) {
  // The op is logged even when fail_ops is set, so tests see attempted calls; the state fields set
  // by the callers just before are not undone on failure.
  std::lock_guard lock(mutex_);
  ops_.push_back(std::move(op));
  if (fail_ops) return fail("window operation failed");
  return {};
}

Result<void> FakeWindow::show() {
  visible = true;
  return record("show");
}
Result<void> FakeWindow::hide() {
  visible = false;
  return record("hide");
}
Result<void> FakeWindow::set_focus() { return record("focus"); }
Result<void> FakeWindow::set_always_on_top(bool on) {
  on_top = on;
  return record(on ? "on_top=1" : "on_top=0");
}
Result<void> FakeWindow::set_visible_on_all_workspaces(bool on) {
  all_workspaces = on;
  return record(on ? "all_workspaces=1" : "all_workspaces=0");
}
Result<void> FakeWindow::set_ignore_cursor_events(bool ignore) {
  ignore_cursor = ignore;
  return record(std::string("ignore_cursor=") + (ignore ? "1" : "0"));
}
Result<void> FakeWindow::set_position(int32_t x, int32_t y) {
  position = {x, y};
  return record("position=" + std::to_string(x) + "," + std::to_string(y));
}
Result<platform::Size> FakeWindow::outer_size() {
  // Fails while the test leaves size unset, as for the indicator window, which gets no size below.
  if (!size) return fail("no size");
  return *size;
}
Result<std::optional<platform::Monitor>> FakeWindow::current_monitor() { return monitor; }
Result<std::optional<platform::Monitor>> FakeWindow::primary_monitor() { return primary; }
Result<void> FakeWindow::apply_sidebar_background() { return record("sidebar"); }

std::vector<std::string> FakeWindow::ops() {
  std::lock_guard lock(mutex_);
  return ops_;
}
void FakeWindow::clear_ops() {
  std::lock_guard lock(mutex_);
  ops_.clear();
}

// ---- FakeStatusItem ---------------------------------------------------------

Result<void> FakeStatusItem::set_menu(const platform::Menu& m) {
  std::lock_guard lock(mutex);
  menu = m;
  menu_sets++;
  return {};
}
Result<void> FakeStatusItem::set_tooltip(std::string_view t) {
  std::lock_guard lock(mutex);
  tooltip = std::string(t);
  return {};
}
Result<void> FakeStatusItem::set_icon(const platform::Icon& i, bool as_template) {
  std::lock_guard lock(mutex);
  icon = i;
  icon_template = as_template;
  return {};
}

// ---- FakeShell --------------------------------------------------------------

FakeShell::FakeShell() {
  // Four windows keyed by label; only main, ask and reminder get a size.
  for (const char* label : {"main", "indicator", "ask", "reminder"}) {
    windows.emplace(label, std::make_unique<FakeWindow>(label));
  }
  win("main").size = platform::Size{920, 720};
  win("ask").size = platform::Size{460, 340};
  win("reminder").size = platform::Size{380, 120};
}

platform::Window* FakeShell::window(std::string_view label) {
  auto it = windows.find(std::string(label));
  // Unknown labels give nullptr rather than an error.
  return it == windows.end() ? nullptr : it->second.get();
}

Result<void> FakeShell::emit_all(std::string_view event, std::string_view payload) {
  std::lock_guard lock(mutex_);
  // The label "*" marks a broadcast, telling emit_all entries apart from emit_to ones in the same
  // log.
  events_.push_back({"*", std::string(event), std::string(payload)});
  return {};
}

Result<void> FakeShell::emit_to(std::string_view label, std::string_view event,
                                std::string_view payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), std::string(payload)});
  return {};
}

Result<void> FakeShell::run_on_main(std::function<void()> work) {
  // With refuse_main nothing is queued; otherwise the work runs later on the fake main loop, and
  // main.drain() waits for it.
  if (refuse_main) return fail("main thread refused");
  main.post(std::move(work));
  return {};
}

Result<std::filesystem::path> FakeShell::app_data_dir() {
  if (!data_dir) return fail("no data folder");
  return *data_dir;
}

Result<platform::Image> FakeShell::decode_png(std::span<const uint8_t> png) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width and height are read as big-endian 32-bit values at offsets 16 and 20, the first two IHDR
  // fields after the signature and the chunk's length and type; 24 bytes is the least that holds
  // both. Bytes 00 00 01 00 at offset 16 give width 256.
  if (png.size() < 24 || !std::equal(kSig, kSig + 8, png.begin())) return fail("not a PNG");
  auto be32 = [&](size_t at) {
    return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
           (uint32_t(png[at + 2]) << 8) | uint32_t(png[at + 3]);
  };
  platform::Image image;
  image.width = be32(16);
  image.height = be32(20);
  // The fake keeps the PNG bytes, so tests can tell the icons apart.
  image.rgba.assign(png.begin(), png.end());
  return image;
}

Result<std::unique_ptr<platform::StatusItem>> FakeShell::create_status_item(
    platform::StatusItemSpec spec) {
  if (fail_status_item) return fail("status item could not be created");
  auto item = std::make_unique<FakeStatusItem>();
  item->menu = spec.menu;
  item->tooltip = spec.tooltip;
  if (spec.icon) item->icon = *spec.icon;
  item->icon_template = spec.icon_template;
  // The callbacks are kept on the shell, not the item, so click_menu and report_shown can reach
  // them; status_item only observes the item that the returned unique_ptr owns.
  on_menu = std::move(spec.on_menu);
  on_shown = std::move(spec.on_shown);
  status_item = item.get();
  return std::unique_ptr<platform::StatusItem>(std::move(item));
}

void FakeShell::report_shown(bool shown) {
  // Runs asynchronously on the MainLoop thread, so the flag and on_shown change only after the
  // loop gets to it.
  main.post([this, shown] {
    if (status_item != nullptr) status_item->shown_now = shown;
    if (on_shown) on_shown(shown);
  });
}

Result<void> FakeShell::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  notifications.emplace_back(std::string(title), std::string(body));
  return {};
}

Result<void> FakeShell::restart() {
  // Counted before the error check, so failed restarts count too.
  restarts++;
  if (restart_error) return fail(*restart_error);
  return {};
}

std::vector<EmittedEvent> FakeShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeShell::events_named(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_) {
    // Matches by event name across both broadcast and targeted entries.
    if (e.event == name) out.push_back(e);
  }
  return out;
}

void FakeShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void FakeShell::click_menu(const std::string& id) {
  // Waits for the handler, so its effects are in place when click_menu returns.
  main.run_sync([&] {
    if (on_menu) on_menu(id);
  });
}

// ---- FakeAudioHost ----------------------------------------------------------

namespace {

class FakeDevice : public platform::AudioDevice {
 public:
  explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}
  Result<std::string> name() const override {
    if (spec_.name_fails) return fail("device name unreadable");
    return spec_.name;
  }
  bool supports_input() const override { return spec_.input; }
  Result<platform::InputConfig> default_input_config() const override {
    if (spec_.config_fails) return fail("no default input configuration");
    return spec_.config;
  }

 private:
  FakeDeviceSpec spec_;
};

}  // namespace

class FakeStream : public platform::InputStream {
 public:
  FakeStream(FakeAudioHost& host, platform::DataCallback on_data, platform::ErrorCallback on_error)
      : host_(host), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
    // The maximum is raised with a compare-and-swap loop so concurrent constructions keep the
    // highest count: with open 3 and most 2 it stores 3; if another thread stored 4 first, the
    // failed exchange reloads most as 4 and the loop ends.
    int open = ++host_.streams_open;
    int most = host_.max_streams_open.load();
    while (open > most && !host_.max_streams_open.compare_exchange_weak(most, open)) {
    }
  }
  ~FakeStream() override {
    std::lock_guard lock(host_.mutex_);
    // Clearing playing_ here keeps feed and fail_stream from reaching a destroyed stream.
    if (host_.playing_ == this) host_.playing_ = nullptr;
    host_.streams_open--;
  }
  Result<void> play() override {
    if (host_.play_fails) return fail("stream could not start");
    std::lock_guard lock(host_.mutex_);
    // Only one stream is playing at a time; playing another replaces this one as feed's target.
    host_.playing_ = this;
    return {};
  }
  Result<void> pause() override {
    std::lock_guard lock(host_.mutex_);
    if (host_.playing_ == this) host_.playing_ = nullptr;
    return {};
  }
  FakeAudioHost& host_;
  platform::DataCallback on_data_;
  platform::ErrorCallback on_error_;
};

void FakeAudioHost::set_devices(std::vector<FakeDeviceSpec> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

void FakeAudioHost::set_default(std::optional<uint32_t> id) {
  std::lock_guard lock(mutex_);
  default_id_ = id;
}

Result<std::vector<platform::DeviceRef>> FakeAudioHost::devices() {
  if (enumeration_fails) return fail("device enumeration failed");
  std::lock_guard lock(mutex_);
  std::vector<platform::DeviceRef> out;
  // Each call makes fresh copies of the specs, so a later set_devices leaves refs already handed
  // out unchanged.
  for (const auto& d : devices_) out.push_back(std::make_shared<FakeDevice>(d));
  return out;
}

std::optional<platform::DeviceRef> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  // Gives nullopt when no default is set or no listed device has that id.
  if (!default_id_) return std::nullopt;
  for (const auto& d : devices_) {
    if (d.id == *default_id_) return std::make_shared<FakeDevice>(d);
  }
  return std::nullopt;
}

Result<std::unique_ptr<platform::InputStream>> FakeAudioHost::build_input_stream(
    const platform::DeviceRef& device, platform::StreamConfig config, platform::SampleFormat,
    platform::DataCallback on_data, platform::ErrorCallback on_error) {
  if (build_fails) return fail("stream could not be built");
  // Counted only for builds that pass the build_fails check.
  streams_built++;
  {
    std::lock_guard lock(mutex_);
    auto n = device->name();
    // An unreadable name is recorded as an empty string.
    last_stream_device_ = n ? *n : "";
    last_stream_config_ = config;
  }
  return std::unique_ptr<platform::InputStream>(
      std::make_unique<FakeStream>(*this, std::move(on_data), std::move(on_error)));
}

std::vector<platform::DeviceEntry> FakeAudioHost::input_device_entries() {
  entry_queries++;
  std::lock_guard lock(mutex_);
  std::vector<platform::DeviceEntry> out;
  for (const auto& d : devices_) {
    // Devices without input or with an unreadable name are left out.
    if (!d.input || d.name_fails) continue;
    out.push_back({d.name, d.id, d.transport});
  }
  return out;
}

std::optional<uint32_t> FakeAudioHost::default_input_id() {
  std::lock_guard lock(mutex_);
  return default_id_;
}

bool FakeAudioHost::lid_is_open() {
  lid_reads++;
  return lid_open;
}

std::string FakeAudioHost::last_stream_device() {
  std::lock_guard lock(mutex_);
  return last_stream_device_;
}

platform::StreamConfig FakeAudioHost::last_stream_config() {
  std::lock_guard lock(mutex_);
  return last_stream_config_;
}

bool FakeAudioHost::feed(const void* samples, size_t count) {
  std::lock_guard lock(mutex_);
  if (playing_ == nullptr) return false;
  // on_data_ runs with the host's mutex held; std::mutex is not recursive, so the callback must
  // not call play, pause or destroy its stream.
  playing_->on_data_(samples, count);
  return true;
}

void FakeAudioHost::fail_stream(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (playing_ == nullptr) return;
  auto* s = playing_;
  // Cleared before on_error_ runs, so a feed after the error returns false; on_error_ also runs
  // under the mutex.
  playing_ = nullptr;  // the layer pauses the stream
  s->on_error_(message);
}

// ---- FakeSound --------------------------------------------------------------

Result<void> FakeSound::play_wav(std::span<const uint8_t> wav) {
  std::lock_guard lock(mutex_);
  // Only the byte count is kept; tests tell sounds apart by size.
  played_.push_back(wav.size());
  return {};
}

std::vector<size_t> FakeSound::played() {
  std::lock_guard lock(mutex_);
  return played_;
}

// ---- FakeKeyMonitor ---------------------------------------------------------

bool FakeKeyMonitor::accessibility_trusted(bool prompt) {
  // Every query is counted; prompts only when the caller asked for one.
  if (prompt) prompts++;
  queries++;
  return trusted;
}

Result<void> FakeKeyMonitor::install(std::function<void(uint32_t, bool)> h,
                                     std::function<bool(uint32_t)> u) {
  // The handlers are stored so tests can call them to simulate key events.
  handler = std::move(h);
  untappable = std::move(u);
  installed = true;
  return {};
}

// ---- FakeDesktop ------------------------------------------------------------

namespace {

// Each synthesized key is appended to the desktop's key_log; ctrl_down_ tracks whether the paste
// modifier is held, and destruction logs "up ctrl" when it still is.
class FakeKeySynth : public platform::KeySynth {
 public:
  explicit FakeKeySynth(FakeDesktop& desktop) : desktop_(desktop) {}
  ~FakeKeySynth() override {
    if (ctrl_down_) {
      std::lock_guard lock(desktop_.mutex);
      desktop_.key_log.push_back("up ctrl");
    }
  }
  Result<void> press_paste_modifier() override { return key("down ctrl", true); }
  Result<void> release_paste_modifier() override { return key("up ctrl", false); }
  Result<void> click_char(char32_t c) override {
    std::function<void()> after;
    {
      std::lock_guard lock(desktop_.mutex);
      if (desktop_.fail_key) return fail(*desktop_.fail_key);
      desktop_.key_log.push_back(std::string("click ") + static_cast<char>(c));
      // Only 'v' with ctrl down counts as a paste and starts a delayed clipboard read;
      // Shift+Insert schedules none.
      if (c == U'v' && ctrl_down_) desktop_.schedule_read();
      after = desktop_.after_paste;
    }
    // after_paste is copied under the lock and called after it is released, so it may use the
    // desktop without deadlocking.
    if (after) after();
    return {};
  }
  // Passing ctrl_down_ leaves the modifier state as it was.
  Result<void> click_shift_insert() override { return key("shift+insert", ctrl_down_); }

 private:
  Result<void> key(const char* what, bool down) {
    std::lock_guard lock(desktop_.mutex);
    // A failing key leaves both the log and ctrl_down_ untouched.
    if (desktop_.fail_key) return fail(*desktop_.fail_key);
    desktop_.key_log.push_back(what);
    ctrl_down_ = down;
    return {};
  }
  FakeDesktop& desktop_;
  bool ctrl_down_ = false;
};

}  // namespace

FakeDesktop::~FakeDesktop() {
  std::vector<std::thread> readers;
  {
    std::lock_guard lock(mutex);
    // Threads are taken out under the lock and joined outside it, since each reader needs the
    // mutex to finish.
    readers.swap(readers_);
  }
  for (auto& r : readers) r.join();
}

void FakeDesktop::schedule_read() {
  // Called from click_char with mutex held, which guards readers_; the thread copies read_delay
  // when it is scheduled, so later changes do not affect it.
  if (!takes_paste) return;
  readers_.emplace_back([this, delay = read_delay] {
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    // After the delay the reader records the clipboard text as pasted and marks a watched reader
    // as served.
    if (text) pasted.push_back(*text);
    if (reader) reader_read = true;
  });
}

void FakeDesktop::watch_reader(const platform::FrontApp& front) {
  std::lock_guard lock(mutex);
  reader = front;
  reader_read = false;
}

bool FakeDesktop::reader_served() {
  std::lock_guard lock(mutex);
  // A front app that is not known() counts as served without any read.
  return reader_read || (reader && !reader->known());
}

platform::FrontApp FakeDesktop::front_app() {
  return {.route = platform::PasteRoute::Shortcut, .client_mask = 0xffe00000,
          .client_base = 0x00400000};
}

Result<void> FakeDesktop::open() {
  std::lock_guard lock(mutex);
  if (fail_open) return fail("clipboard unavailable");
  return {};
}

Result<std::string> FakeDesktop::read_text() {
  std::lock_guard lock(mutex);
  if (!text) return fail("no text on the clipboard");
  return *text;
}

Result<std::optional<platform::SavedText>> FakeDesktop::save() {
  std::lock_guard lock(mutex);
  if (fail_save) return fail("clipboard unreachable");
  if (!text) return std::nullopt;
  return platform::SavedText{*text, concealed};
}

Result<void> FakeDesktop::write_text(std::string_view t, bool c) {
  std::lock_guard lock(mutex);
  // written and reader are cleared first, so after a failed write put_back fails rather than
  // restoring stale text.
  written.reset();
  reader.reset();
  reader_read = false;
  if (fail_write) return fail("clipboard write failed");
  text = std::string(t);
  concealed = c;
  // Remembering the text written lets put_back detect whether anyone has replaced it since.
  written = text;
  return {};
}

Result<void> FakeDesktop::put_back(std::optional<std::string_view> t, bool c) {
  std::lock_guard lock(mutex);
  // The pending write is consumed either way, so a second put_back fails. After write_text("a")
  // and a later change of text to "b", put_back fails and "b" stays.
  const std::optional<std::string> swap = std::exchange(written, std::nullopt);
  if (!swap || text != swap) return fail("the clipboard was taken since");
  if (t) {
    text = std::string(*t);
    concealed = c;
  } else {
    // A nullopt value empties the clipboard and clears the concealed flag.
    text.reset();
    concealed = false;
  }
  return {};
}

Result<std::unique_ptr<platform::KeySynth>> FakeDesktop::create() {
  std::function<void()> before;
  {
    std::lock_guard lock(mutex);
    if (fail_synth) return fail("no keyboard");
    before = before_keys;
  }
  // before_keys runs after the lock is released and before the synth exists; fail_synth returns
  // before it runs.
  if (before) before();
  return std::unique_ptr<platform::KeySynth>(std::make_unique<FakeKeySynth>(*this));
}

// ---- FakeOpener / FakeLoginItem / FakeMenuEntry --------------------------------

Result<void> FakeOpener::open(std::string_view target) {
  std::lock_guard lock(mutex_);
  // The target is logged even when fail is set.
  opened_.emplace_back(target);
  if (fail) return vokari::fail("opener could not start");
  return {};
}

Result<void> FakeOpener::open_sound_settings() { return open("sound-settings"); }

Result<void> FakeOpener::open_accessibility_settings() { return open("accessibility-settings"); }

std::vector<std::string> FakeOpener::opened() {
  std::lock_guard lock(mutex_);
  return opened_;
}

Result<void> FakeLoginItem::set_enabled(bool on) {
  calls++;
  // A failure leaves enabled unchanged but is still counted.
  if (fail_with) return fail(*fail_with);
  enabled = on;
  return {};
}

Result<void> FakeMenuEntry::install() {
  installs++;
  if (fail_with) return fail(*fail_with);
  return {};
}

// ---- FakeUpdater / FakeSleeper ---------------------------------------------

namespace {

class FakeBuiltUpdater : public platform::Updater {
 public:
  explicit FakeBuiltUpdater(FakeUpdater& service) : service_(service) {}

  Result<std::optional<platform::Release>> check() override {
    service_.checks++;
    if (service_.check_error) return fail(*service_.check_error);
    // offer may itself be nullopt, meaning no update is offered.
    return service_.offer;
  }

  Result<void> download_and_install(const platform::Release& release) override {
    service_.installs++;
    // on_install runs before the error check, so it runs on failing installs too; only successful
    // installs add a version.
    if (service_.on_install) service_.on_install();
    if (service_.install_error) return fail(*service_.install_error);
    service_.installed.push_back(release.version);
    return {};
  }

 private:
  FakeUpdater& service_;
};

}  // namespace

Result<std::unique_ptr<platform::Updater>> FakeUpdater::build() {
  builds++;
  if (build_error) return fail(*build_error);
  return std::unique_ptr<platform::Updater>(std::make_unique<FakeBuiltUpdater>(*this));
}

void FakeSleeper::sleep_for(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    slept_.push_back(duration);
  }
  // When on_sleep is missing or returns false, the calling thread never returns from here, which
  // parks a thread that should not wake.
  if (on_sleep && on_sleep(duration)) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::vector<std::chrono::milliseconds> FakeSleeper::slept() {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace vokari::fake
