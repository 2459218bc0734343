/*
 * Talks to a PulseAudio server through one threaded client main loop that everything made here
 * shares. PulseConnection owns the loop and a context that is made on first use and remade after
 * it fails; each request takes the loop lock, gets a context reference from ready_context(),
 * starts an operation and waits in finish() or wait_until(), bounded by a time-out. The host lists
 * non-monitor sources as input devices and sorts them by transport. build_input_stream opens a
 * corked record stream whose read callback, on the loop thread, hands samples on while play() has
 * uncorked it. play_wav parses a WAV file, writes it to a playback stream and waits for it to
 * drain.
 */
#include "platform/linux/pulse_audio.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace vokari::platform {

using namespace std::chrono_literals;

// ---- connection -------------------------------------------------------------

struct PulseConnection::Impl {
  // Null when pa_threaded_mainloop_new failed; create and the destructor both check for that.
  pa_threaded_mainloop* loop = nullptr;
  // True only when the loop thread started. ready_context refuses every request without it, and
  // the destructor uses it to choose between locking and stopping or neither.
  bool running = false;
  // Null before the first request and after drop_context; ready_context makes a new one on demand.
  pa_context* context = nullptr;  // under the loop lock
  // With no value the library picks its default server.
  std::optional<std::string> server;
  // Bounds connecting, opening streams and most operations; create sets it from its caller.
  std::chrono::milliseconds timeout{2000};

  // Called from callbacks on the loop thread to wake the thread blocked in wait_until, which then
  // re-checks its own condition.
  void signal() { pa_threaded_mainloop_signal(loop, 0); }

  // With the loop lock held: waits (the lock released meanwhile) until `done`
  // holds or the time-out has passed; answers `done()`.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Returning here avoids making a timer when the condition already holds.
    if (done()) return true;
    // Lives on this frame; the timer that points at it is freed before the function returns.
    struct Alarm {
      pa_threaded_mainloop* loop;
      bool rang = false;
    } alarm{loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval when{};
    pa_gettimeofday(&when);
    // The deadline is absolute: with a limit of 2000 ms, 2000 × 1000 = 2,000,000 µs is added to
    // the current time.
    pa_timeval_add(&when, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
    // A one-shot timer on the loop thread that marks the alarm and wakes the waiter, so the wait
    // ends even if nothing else signals.
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          auto* a = static_cast<Alarm*>(user);
          a->rang = true;
          pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop);
    // Freed whether or not it rang, so no timer outlives the Alarm.
    api->time_free(event);
    // Checked again, so a condition that came true just as the alarm rang still counts as success.
    return done();
  }

  // Detaches the state callback before disconnecting, so the disconnect does not signal through
  // this Impl, then gives up this object's own reference; references callers took through
  // ready_context keep the context alive until they release them.
  void drop_context() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // Text for the error the context last recorded.
  std::string context_error(pa_context* c) const { return pa_strerror(pa_context_errno(c)); }

  // With the loop lock held: a connected context with a reference of the
  // caller's own, or an error.
  Result<pa_context*> ready_context() {
    if (!running) return fail("PulseAudio: the client main loop is not running");
    // A failed or terminated context is thrown away, so the next request connects afresh instead
    // of failing each time.
    if (context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) drop_context();
    if (context == nullptr) {
      // The name and id go in the property list with which the context is created.
      pa_proplist* props = pa_proplist_new();
      pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Vokari");
      pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.vokari.app");
      context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Vokari", props);
      pa_proplist_free(props);
      if (context == nullptr) return fail("PulseAudio: could not create a client context");
      // The callback only wakes waiters; they read the state themselves.
      pa_context_set_state_callback(
          context, [](pa_context*, void* user) { static_cast<Impl*>(user)->signal(); }, this);
      // NOAUTOSPAWN: no server is started when none is running, so the connect fails instead.
      if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                             nullptr) < 0) {
        std::string why = context_error(context);
        drop_context();
        return fail("no PulseAudio server: " + why);
      }
    }
    // Held in a local because the shared context may be dropped and replaced by another thread
    // while the wait below has the lock released; the reference taken next keeps this one valid.
    pa_context* c = context;
    auto state = [c] { return pa_context_get_state(c); };
    pa_context_ref(c);
    // Waits for READY or a final state. Example: a server that refuses the client moves the
    // context to FAILED, so the wait settles but the state is not READY and the context's error is
    // returned.
    const bool settled = wait_until(
        [&] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); }, timeout);
    // On success the caller owns the reference taken above and must release it, as ContextRef
    // does.
    if (settled && state() == PA_CONTEXT_READY) return c;
    std::string why = settled ? "no PulseAudio server: " + context_error(c)
                              : std::string("the PulseAudio server did not answer in time");
    pa_context_unref(c);
    // Drops the shared context only if it is still the one waited on; another thread may already
    // have replaced it.
    if (context == c) drop_context();
    return fail(why);
  }

  // With the loop lock held: waits for an operation; cancels it on time-out.
  Result<void> finish(pa_operation* op, pa_context* c, const std::string& what,
                      std::chrono::milliseconds limit) {
    // A null operation means the request was refused at once, so the context's error tells why.
    if (op == nullptr) return fail(what + ": " + context_error(c));
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* user) { static_cast<Impl*>(user)->signal(); }, this);
    // Waits for DONE or CANCELLED.
    const bool done =
        wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    // Read before this function's own cancel, so CANCELLED here means the library cancelled the
    // operation, as when the context fails, and is reported with the context's error.
    const bool cancelled = pa_operation_get_state(op) == PA_OPERATION_CANCELLED;
    if (!done) pa_operation_cancel(op);
    // The callback is cleared before the reference goes, so a late state change does not signal
    // through this operation.
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    if (!done) return fail(what + ": the PulseAudio server did not answer in time");
    if (cancelled) return fail(what + ": " + context_error(c));
    return {};
  }
  // The same wait, bounded by the connection's time-out.
  Result<void> finish(pa_operation* op, pa_context* c, const std::string& what) {
    return finish(op, c, what, timeout);
  }
};

namespace {

// Holds the loop lock from construction to scope end, so library calls and the Impl fields marked
// as under the lock are not raced by the loop thread.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A context reference taken by ready_context(), given back at scope end.
class ContextRef {
 public:
  // Takes over a reference the caller already holds; adds none.
  explicit ContextRef(pa_context* c) : c_(c) {}
  ~ContextRef() { pa_context_unref(c_); }
  ContextRef(const ContextRef&) = delete;
  ContextRef& operator=(const ContextRef&) = delete;
  pa_context* get() const { return c_; }

 private:
  pa_context* c_;
};

}  // namespace

PulseConnection::PulseConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Always returns a connection, even when the loop could not be made or started; the failure
// surfaces on the first request through the running check in ready_context.
std::shared_ptr<PulseConnection> PulseConnection::create(std::optional<std::string> server,
                                                         std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  impl->server = std::move(server);
  impl->timeout = timeout;
  impl->loop = pa_threaded_mainloop_new();
  if (impl->loop != nullptr) {
    // Names the loop thread.
    pa_threaded_mainloop_set_name(impl->loop, "vokari-pulse");
    impl->running = pa_threaded_mainloop_start(impl->loop) == 0;
  }
  return std::shared_ptr<PulseConnection>(new PulseConnection(std::move(impl)));
}

// While the loop runs, the context is dropped with the lock held; the inner scope gives the lock
// back before the loop thread is stopped.
PulseConnection::~PulseConnection() {
  if (impl_->loop == nullptr) return;
  if (impl_->running) {
    {
      LoopLock lock(impl_->loop);
      impl_->drop_context();
    }
    pa_threaded_mainloop_stop(impl_->loop);
  } else {
    // No loop thread runs, so nothing else touches the context and no lock is taken.
    impl_->drop_context();
  }
  pa_threaded_mainloop_free(impl_->loop);
}

// ---- sources ------------------------------------------------------------------

namespace {

// One source as copied from the server's source list; a snapshot that later changes on the server
// do not update.
struct Source {
  uint32_t index = 0;
  std::string name;         // the server's name, used to connect
  std::string description;  // what the user sees
  pa_sample_spec spec{};
  pa_channel_map map{};
  // True for a source that records a sink's output; query_sources leaves these out.
  bool monitor = false;
  Transport transport = Transport::Other;

  // Falls back to the server name when the description is empty.
  std::string shown_name() const { return description.empty() ? name : description; }
};

// The format a source is recorded in: one the recorder takes, which the
// server converts the source's own samples to. Wider integers become floats,
// which hold 24 bits exactly; narrow and companded ones become 16 bits.
std::optional<SampleFormat> recording_format(pa_sample_format_t f) {
  // Example: S24LE maps to F32, ALAW to I16; any other format gives no value, and
  // default_input_config then fails naming it.
  switch (f) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

// Native-endian formats, so samples reach the data callback in host byte order; SampleFormat
// values not listed give no value.
std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

// False when there is no property list, the key is missing or its value differs.
bool property_is(const pa_proplist* props, const char* key, const char* value) {
  const char* v = props != nullptr ? pa_proplist_gets(props, key) : nullptr;
  return v != nullptr && std::strcmp(v, value) == 0;
}

// A microphone is known to be at this port: its jack reports something
// plugged in, or it is a microphone with no jack, one built into the machine.
// Servers that report no port types name the internal one.
bool microphone_at(const pa_source_port_info& port) {
  // A jack that reports something plugged in counts whatever the port type.
  if (port.available == PA_PORT_AVAILABLE_YES) return true;
  // A port reported unavailable never counts.
  if (port.available != PA_PORT_AVAILABLE_UNKNOWN) return false;
  if (port.type == PA_DEVICE_PORT_TYPE_MIC) return true;
  // Example: a port named "analog-input-internal-mic" with unknown availability and type counts as
  // a microphone.
  return port.type == PA_DEVICE_PORT_TYPE_UNKNOWN && port.name != nullptr &&
         std::strstr(port.name, "internal-mic") != nullptr;
}

class PulseDevice : public AudioDevice {
 public:
  // Keeps the source snapshot; its name and format are those seen when the list was read.
  explicit PulseDevice(Source source) : source_(std::move(source)) {}
  Result<std::string> name() const override { return source_.shown_name(); }
  bool supports_input() const override { return true; }
  // Example: a 48000 Hz two-channel S24LE source gives F32, 48000, 2.
  Result<InputConfig> default_input_config() const override {
    auto format = recording_format(source_.spec.format);
    if (!format) {
      return fail(std::string("unknown PulseAudio sample format: ") +
                  pa_sample_format_to_string(source_.spec.format));
    }
    return InputConfig{*format, source_.spec.rate, source_.spec.channels};
  }
  const Source& source() const { return source_; }

 private:
  Source source_;
};

// Filled by the list callback on the loop thread while the caller waits in finish.
struct SourceQuery {
  std::vector<Source> sources;
};

// Every source and the name of the default one.
struct Sources {
  std::vector<Source> all;  // monitors left out
  // May name a monitor or be empty, and by_name then finds nothing.
  std::string default_name;

  // Linear search by server name; null when no kept source has that name.
  const Source* by_name(const std::string& name) const {
    for (const auto& s : all) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

// Two requests in turn on one context under one hold of the lock; either failing fails the whole
// query.
Result<Sources> query_sources(PulseConnection::Impl& impl) {
  LoopLock lock(impl.loop);
  auto ready = impl.ready_context();
  if (!ready) return fail(ready.error());
  // The reference is given back on every return from here.
  ContextRef c(*ready);

  SourceQuery query;
  pa_operation* op = pa_context_get_source_info_list(
      c.get(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* q = static_cast<SourceQuery*>(user);
        // The callback runs once more with eol set and no info to mark the end of the list; that
        // call adds nothing.
        if (eol != 0 || info == nullptr) return;
        Source s;
        s.index = info->index;
        s.name = info->name != nullptr ? info->name : "";
        s.description = info->description != nullptr ? info->description : "";
        s.spec = info->sample_spec;
        s.map = info->channel_map;
        s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        s.transport = source_transport(*info);
        q->sources.push_back(std::move(s));
      },
      &query);
  // finish releases the lock while it waits, which lets the callback run and fill the query.
  auto listed = impl.finish(op, c.get(), "PulseAudio: could not list the sources");
  if (!listed) return fail(listed.error());

  struct ServerQuery {
    std::string default_source;
  } server;
  op = pa_context_get_server_info(
      c.get(),
      [](pa_context*, const pa_server_info* info, void* user) {
        // A server with no default source leaves default_name empty.
        if (info != nullptr && info->default_source_name != nullptr) {
          static_cast<ServerQuery*>(user)->default_source = info->default_source_name;
        }
      },
      &server);
  auto asked = impl.finish(op, c.get(), "PulseAudio: could not read the server information");
  if (!asked) return fail(asked.error());

  Sources out;
  out.default_name = server.default_source;
  // Monitors are dropped only now, after both requests succeeded.
  for (auto& s : query.sources) {
    if (!s.monitor) out.all.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Decides in order: monitors are Other, a Bluetooth bus is Bluetooth, USB and FireWire are Other,
// and anything else is BuiltIn only when its active port has a microphone. Example: a USB headset
// with its mic plugged in is Other.
Transport source_transport(const pa_source_info& info) {
  if (info.monitor_of_sink != PA_INVALID_INDEX ||
      property_is(info.proplist, PA_PROP_DEVICE_CLASS, "monitor")) {
    return Transport::Other;
  }
  if (property_is(info.proplist, PA_PROP_DEVICE_BUS, "bluetooth")) return Transport::Bluetooth;
  // udev's form factor cannot be trusted either way: many laptops mark
  // nothing internal, and a desktop's onboard input is internal with nothing
  // in its jack. The machine's own sound hardware is what is on no
  // external bus, and the source records from its active port.
  for (const char* bus : {"usb", "firewire"}) {
    if (property_is(info.proplist, PA_PROP_DEVICE_BUS, bus)) return Transport::Other;
  }
  // A source with no active port cannot be shown to have a microphone and counts as Other.
  if (info.active_port != nullptr && microphone_at(*info.active_port)) return Transport::BuiltIn;
  return Transport::Other;
}

// ---- host -------------------------------------------------------------------

PulseAudioHost::PulseAudioHost(std::shared_ptr<PulseConnection> connection,
                               std::filesystem::path lid_folder)
    : connection_(std::move(connection)), lid_folder_(std::move(lid_folder)) {}

// Each call asks the server afresh; nothing is cached between calls.
Result<std::vector<DeviceRef>> PulseAudioHost::devices() {
  auto sources = query_sources(connection_->impl());
  if (!sources) return fail(sources.error());
  std::vector<DeviceRef> out;
  for (auto& s : sources->all) out.push_back(std::make_shared<PulseDevice>(std::move(s)));
  return out;
}

std::optional<DeviceRef> PulseAudioHost::default_input_device() {
  auto sources = query_sources(connection_->impl());
  if (!sources) return std::nullopt;
  // A monitor as the default (no microphone at all) counts as no default input.
  const Source* s = sources->by_name(sources->default_name);
  if (s == nullptr) return std::nullopt;
  // Copies the snapshot, so the returned device does not point into the Sources that is about to
  // go.
  return std::make_shared<PulseDevice>(*s);
}

// A failed query gives an empty list instead of an error.
std::vector<DeviceEntry> PulseAudioHost::input_device_entries() {
  std::vector<DeviceEntry> out;
  auto sources = query_sources(connection_->impl());
  if (!sources) return out;
  for (const auto& s : sources->all) out.push_back({s.shown_name(), s.index, s.transport});
  return out;
}

// The server's index of the default source, the same number input_device_entries reports for it.
std::optional<uint32_t> PulseAudioHost::default_input_id() {
  auto sources = query_sources(connection_->impl());
  if (!sources) return std::nullopt;
  const Source* s = sources->by_name(sources->default_name);
  if (s == nullptr) return std::nullopt;
  return s->index;
}

bool PulseAudioHost::lid_is_open() { return lid_is_open_in(lid_folder_); }

// Open unless the first lid, in path order, that yields a line has "closed" as its second word.
// Example: "state:      closed" splits into "state:" and "closed", so false. A missing folder, no
// lids or only unreadable ones give true.
bool lid_is_open_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> lids;
  // The error-code form ends the loop on a missing folder or a failed step instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    lids.push_back(it->path());
  }
  // Sorting makes the deciding lid the same from call to call whatever order the folder lists them
  // in.
  std::sort(lids.begin(), lids.end());
  for (const auto& lid : lids) {
    std::ifstream in(lid / "state");
    std::string text;
    // An unreadable or empty lid is skipped and the next is tried.
    if (!in || !std::getline(in, text)) continue;
    // "state:      closed"
    std::istringstream words(text);
    std::string label, value;
    words >> label >> value;
    // Returns on the first lid read; later lids are not looked at.
    return value != "closed";
  }
  return true;
}

// ---- record stream ------------------------------------------------------------

namespace {

// Holds the connection by shared pointer so the loop outlives the stream, whose callbacks run on
// that loop.
class PulseInputStream : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, pa_sample_spec spec,
                   pa_channel_map map, DataCallback on_data, ErrorCallback on_error)
      : connection_(std::move(connection)),
        spec_(spec),
        map_(map),
        sample_bytes_(pa_sample_size(&spec)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // The callbacks are cleared under the lock before disconnecting, so on_read and on_state never
  // run on an object being destroyed.
  ~PulseInputStream() override {
    auto& impl = connection_->impl();
    LoopLock lock(impl.loop);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    // The context reference taken in connect is given back last, after the stream.
    if (context_ != nullptr) pa_context_unref(context_);
  }

  // With the loop lock held.
  Result<void> connect(pa_context* c, const std::string& source) {
    auto& impl = connection_->impl();
    context_ = pa_context_ref(c);
    stream_ = pa_stream_new(c, "Vokari microphone", &spec_, &map_);
    if (stream_ == nullptr) return fail("PulseAudio: " + impl.context_error(c));
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

    // Fields left at -1 let the server choose; fragsize asks for 20 ms pieces. Example: 48000 Hz
    // stereo F32 is 960 frames × 8 bytes = 7680 bytes.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec_));
    // ADJUST_LATENCY makes fragsize a latency target; DONT_MOVE keeps the stream on this source,
    // so losing it ends the stream for on_state to report; START_CORKED sends nothing until
    // play().
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return fail("PulseAudio: could not open the microphone: " + impl.context_error(c));
    }
    auto state = [this] { return pa_stream_get_state(stream_); };
    // on_state signals each change, so this wait re-checks the stream state.
    const bool settled = impl.wait_until(
        [&] { return state() == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state()); }, impl.timeout);
    if (!settled) return fail("PulseAudio: the microphone did not open in time");
    if (state() != PA_STREAM_READY) {
      return fail("PulseAudio: could not open the microphone: " + impl.context_error(c));
    }
    return {};
  }

  Result<void> play() override { return cork(false); }
  Result<void> pause() override { return cork(true); }

 private:
  // Starts or stops delivery by corking the stream on the server, with the lock held throughout
  // except while finish waits.
  Result<void> cork(bool corked) {
    auto& impl = connection_->impl();
    LoopLock lock(impl.loop);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      playing_ = false;
      return fail("PulseAudio: the microphone stream has ended");
    }
    // Set before the request, so that nothing arrives after a pause and a
    // failure while starting is reported.
    playing_ = !corked;
    // Filled by the cork callback; 0 means the server refused.
    struct Answer {
      int success = 0;
    } answer;
    pa_operation* op = pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int success, void* user) { static_cast<Answer*>(user)->success = success; },
        &answer);
    auto done = impl.finish(op, context_, corked ? "PulseAudio: pause" : "PulseAudio: start");
    // finish only tells that the operation ended; the callback's flag tells whether it worked.
    if (done && answer.success == 0) done = fail("PulseAudio: " + impl.context_error(context_));
    // After a failed request nothing is delivered and on_state reports no later end.
    if (!done) playing_ = false;
    return done;
  }

  // Runs on the loop thread with the lock held, and wakes the waiter before anything else so
  // connect's wait sees each change.
  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    self->connection_->impl().signal();
    const pa_stream_state_t state = pa_stream_get_state(s);
    // Reported only while playing, and playing_ is cleared first, so an end is reported at most
    // once and not during connect or after a pause.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->playing_) {
      // The source is gone (the stream may not move): stop and report it.
      self->playing_ = false;
      self->on_error_("the microphone stream ended: " +
                      self->connection_->impl().context_error(self->context_));
    }
  }

  // Takes every readable piece per call; each successful peek of a non-empty piece is paired with
  // a drop, and pieces read while paused are dropped unseen.
  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      // A failed peek, or one that yields nothing, ends this call without a drop.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // data is null for a hole in the stream: nothing to hand on.
      if (data != nullptr && self->playing_) self->deliver(data, bytes);
      pa_stream_drop(s);
    }
  }

  // count is in samples, not frames: 7680 bytes of F32 give 1920 samples; a trailing partial
  // sample is not handed on.
  void deliver(const void* data, size_t bytes) {
    const size_t count = bytes / sample_bytes_;
    if (reinterpret_cast<uintptr_t>(data) % sample_bytes_ == 0) {
      on_data_(data, count);
      return;
    }
    // Samples must be read at their own alignment.
    std::vector<uint32_t> aligned((count * sample_bytes_ + 3) / 4);
    // The buffer is rounded up to whole 4-byte words: 3 two-byte samples are 6 bytes, held in 2
    // words.
    std::memcpy(aligned.data(), data, count * sample_bytes_);
    on_data_(aligned.data(), count);
  }

  std::shared_ptr<PulseConnection> connection_;
  pa_sample_spec spec_;
  pa_channel_map map_;
  // The size of one sample in the stream's format, such as 4 for F32.
  size_t sample_bytes_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Read by on_read and on_state on the loop thread and written by cork with the lock held.
  bool playing_ = false;  // under the loop lock
};

}  // namespace

Result<std::unique_ptr<InputStream>> PulseAudioHost::build_input_stream(
    const DeviceRef& device, StreamConfig config, SampleFormat format, DataCallback on_data,
    ErrorCallback on_error) {
  // Only devices this host made can be opened; any other device fails here.
  const auto* source = dynamic_cast<const PulseDevice*>(device.get());
  if (source == nullptr) return fail("PulseAudio: not a PulseAudio source");
  auto pulse_format = to_pulse(format);
  if (!pulse_format) {
    return fail(std::string("PulseAudio cannot record ") + sample_format_name(format));
  }
  pa_sample_spec spec{*pulse_format, config.sample_rate, static_cast<uint8_t>(config.channels)};
  // The check uses the uncast channel count, so a count too large for the byte cast above is still
  // refused.
  if (config.channels > PA_CHANNELS_MAX || pa_sample_spec_valid(&spec) == 0) {
    return fail("PulseAudio: invalid stream configuration");
  }
  // The source's own channel positions: with the server's default layout, a
  // source of more channels than it knows cannot be opened, and channels at
  // positions it lacks (aux0, aux1, ...) are mixed away to silence.
  pa_channel_map map = source->source().map;
  // Example: a source map of 4 channels with a request for 2 falls back to the default 2-channel
  // layout.
  if (map.channels != spec.channels || pa_channel_map_valid(&map) == 0) {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }

  auto& impl = connection_->impl();
  // Made outside the locked block: its destructor takes the loop lock itself, so after a failed
  // connect it runs only once the block's lock is released.
  auto stream = std::make_unique<PulseInputStream>(connection_, spec, map, std::move(on_data),
                                                   std::move(on_error));
  {
    LoopLock lock(impl.loop);
    auto ready = impl.ready_context();
    if (!ready) return fail(ready.error());
    ContextRef c(*ready);
    auto connected = stream->connect(c.get(), source->source().name);
    if (!connected) return fail(connected.error());
  }
  return std::unique_ptr<InputStream>(std::move(stream));
}

// ---- sounds -------------------------------------------------------------------

namespace {

// Little-endian reads; the caller keeps at and the bytes after it inside the span.
uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

}  // namespace

// Walks the chunks after the 12-byte header; a format chunk must come before the data chunk, and
// the first data chunk ends the walk. data refers into bytes, which must outlive the result.
Result<WavFile> parse_wav(std::span<const uint8_t> bytes) {
  auto tag = [&](size_t at, const char* t) { return std::memcmp(bytes.data() + at, t, 4) == 0; };
  if (bytes.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) return fail("not a WAV file");
  WavFile wav;
  bool have_format = false;
  size_t at = 12;
  // Stops when not even an 8-byte chunk header fits.
  while (at + 8 <= bytes.size()) {
    const uint32_t size = le32(bytes, at + 4);
    const size_t body = at + 8;
    // Compared with the bytes left, so body plus size never has to be computed. Example: 100 bytes
    // with a chunk at 12 claiming 200 bytes: 200 > 80, so it fails.
    if (size > bytes.size() - body) return fail("WAV file: a chunk runs past the end");
    if (tag(at, "fmt ")) {
      // The fields read need 16 bytes; the bit depth sits at offset 14.
      if (size < 16) return fail("WAV file: format chunk too short");
      wav.format = le16(bytes, body);
      wav.channels = le16(bytes, body + 2);
      wav.rate = le32(bytes, body + 4);
      wav.bits = le16(bytes, body + 14);
      have_format = true;
    } else if (tag(at, "data")) {
      if (!have_format) return fail("WAV file: data before format");
      wav.data = bytes.subspan(body, size);
      break;
    }
    // Example: a chunk of size 5 at 12 puts the next one at 20 + 5 + 1 = 26.
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  // Without a data chunk the span stays default, with a null pointer.
  if (!have_format || wav.data.data() == nullptr) return fail("WAV file: no audio data");
  return wav;
}

PulseSoundOutput::PulseSoundOutput(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

// Blocks the caller until the sound has drained or failed; the loop lock is held throughout except
// while waiting.
Result<void> PulseSoundOutput::play_wav(std::span<const uint8_t> bytes) {
  auto wav = parse_wav(bytes);
  if (!wav) return fail(wav.error());
  pa_sample_spec spec{PA_SAMPLE_INVALID, wav->rate, static_cast<uint8_t>(wav->channels)};
  // Format 1 is integer PCM and 3 is IEEE float; any other pair leaves the format invalid, which
  // the next check refuses.
  if (wav->format == 1 && wav->bits == 8) spec.format = PA_SAMPLE_U8;
  if (wav->format == 1 && wav->bits == 16) spec.format = PA_SAMPLE_S16LE;
  if (wav->format == 1 && wav->bits == 24) spec.format = PA_SAMPLE_S24LE;
  if (wav->format == 1 && wav->bits == 32) spec.format = PA_SAMPLE_S32LE;
  if (wav->format == 3 && wav->bits == 32) spec.format = PA_SAMPLE_FLOAT32LE;
  if (wav->channels > PA_CHANNELS_MAX || pa_sample_spec_valid(&spec) == 0) {
    return fail("WAV file: unsupported sample format");
  }
  const size_t frame = pa_frame_size(&spec);
  // A trailing partial frame is cut: 16-bit stereo has 4-byte frames, so 1003 bytes become 1000.
  const std::span<const uint8_t> data = wav->data.first(wav->data.size() / frame * frame);

  auto& impl = connection_->impl();
  LoopLock lock(impl.loop);
  auto ready = impl.ready_context();
  if (!ready) return fail(ready.error());
  ContextRef c(*ready);

  pa_stream* s = pa_stream_new(c.get(), "Vokari sound", &spec, nullptr);
  if (s == nullptr) return fail("PulseAudio: " + impl.context_error(c.get()));
  // Declared after the lock, so it runs on every later return while the lock is still held,
  // clearing the callbacks before disconnecting.
  struct Closer {
    pa_stream* s;
    ~Closer() {
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_set_write_callback(s, nullptr, nullptr);
      pa_stream_disconnect(s);
      pa_stream_unref(s);
    }
  } closer{s};
  // Both callbacks only wake the waiter, so they are given the Impl and not the stream.
  auto wake = [](pa_stream*, void* user) { static_cast<PulseConnection::Impl*>(user)->signal(); };
  pa_stream_set_state_callback(s, wake, &impl);
  pa_stream_set_write_callback(
      s, [](pa_stream*, size_t, void* user) { static_cast<PulseConnection::Impl*>(user)->signal(); },
      &impl);
  // No device name: the server's default output plays it.
  if (pa_stream_connect_playback(s, nullptr, nullptr, static_cast<pa_stream_flags_t>(0), nullptr,
                                 nullptr) < 0) {
    return fail("PulseAudio: could not play a sound: " + impl.context_error(c.get()));
  }
  auto state = [s] { return pa_stream_get_state(s); };
  auto broken = [&] { return !PA_STREAM_IS_GOOD(state()); };
  if (!impl.wait_until([&] { return state() == PA_STREAM_READY || broken(); }, impl.timeout) ||
      state() != PA_STREAM_READY) {
    return fail("PulseAudio: could not play a sound: " + impl.context_error(c.get()));
  }

  size_t offset = 0;
  while (offset < data.size()) {
    auto writable = [&] {
      const size_t n = pa_stream_writable_size(s);
      // The library returns (size_t)-1 on error; room for less than one frame counts as not
      // writable, so each write holds whole frames.
      return n != static_cast<size_t>(-1) && n >= frame;
    };
    if (!impl.wait_until([&] { return writable() || broken(); }, impl.timeout) || broken()) {
      return fail("PulseAudio: the sound stream stopped: " + impl.context_error(c.get()));
    }
    // Rounded down to whole frames: 4097 bytes of room with 4-byte frames give 4096.
    const size_t room = pa_stream_writable_size(s) / frame * frame;
    const size_t n = std::min(room, data.size() - offset);
    // With no free callback given, the library copies the bytes, so data need not stay put after
    // this call.
    if (pa_stream_write(s, data.data() + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return fail("PulseAudio: could not write a sound: " + impl.context_error(c.get()));
    }
    offset += n;
  }

  // Drain takes as long as the sound has left to play plus the output's
  // latency, which is large on some sinks (Bluetooth, network).
  const auto length = std::chrono::milliseconds(
      static_cast<int64_t>(pa_bytes_to_usec(data.size(), &spec) / PA_USEC_PER_MSEC));
  // Filled by the drain callback; 0 means the drain failed.
  struct Answer {
    int success = 0;
  } answer;
  pa_operation* op = pa_stream_drain(
      s, [](pa_stream*, int success, void* user) { static_cast<Answer*>(user)->success = success; },
      &answer);
  // Example: a 3-second sound with a 2000 ms time-out waits up to 3000 + max(2000, 5000) = 8000
  // ms.
  auto drained = impl.finish(op, c.get(), "PulseAudio: playing a sound",
                              length + std::max<std::chrono::milliseconds>(impl.timeout, 5s));
  if (!drained) return drained;
  // The drain ended but reported failure, so the context's error is returned.
  if (answer.success == 0) return fail("PulseAudio: playing a sound: " + impl.context_error(c.get()));
  return {};
}

}  // namespace vokari::platform
