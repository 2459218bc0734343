/*
 * Integration tests of the platform PulseAudio layer (PulseConnection, PulseAudioHost,
 * PulseSoundOutput) and of audio::Recorder, against the private server from pulse_server. The
 * Pulse fixture skips when the PulseAudio tools are missing. Otherwise it starts the server,
 * writes a lid state file, then connects a host to the server's address; TearDown kills and reaps
 * any players a test started. The tests cover device entries and transports, default formats,
 * recording across sample formats and channel maps, failure when a source disappears, pausing,
 * blocking sound playback and reconnection. The tests without a server check how calls fail on a
 * missing socket and on one that never answers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/device.h"
#include "audio/recorder.h"
#include "platform/linux/pulse_audio.h"
#include "pulse_server.h"
#include "recorder/sounds.h"
#include "support/temp_dir.h"
#include "support/eventually.h"

namespace vokari::platform {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds or the time is up.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 15s) {
  // Gives every wait in these tests a 15 s default limit.
  return test::eventually(pred, limit);
}

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test instead of failing it.
    if (!test::on_path("pulseaudio") || !test::on_path("pactl") || !test::on_path("paplay")) {
      GTEST_SKIP() << "pulseaudio, pactl or paplay is not installed";
    }
    ASSERT_TRUE(server.start()) << "the private PulseAudio server did not start";
    // The LID0 directory is created before set_lid writes into it, because std::ofstream does not
    // create directories.
    std::filesystem::create_directories(dir.path() / "lid" / "LID0");
    set_lid("open");
    connection = PulseConnection::create(server.address());
    host = std::make_unique<PulseAudioHost>(connection, dir.path() / "lid");
  }
  void TearDown() override {
    // waitpid after kill reaps each player, so no zombie outlives the test.
    for (pid_t p : players) {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
  }
  void set_lid(const std::string& state) {
    // Writes e.g. "state:      open" to LID0/state under the lid directory that the host is given.
    std::ofstream(dir.path() / "lid" / "LID0" / "state") << "state:      " << state << "\n";
  }
  // Plays a sine into the sink that every microphone listens to.
  void play_into_microphones(double seconds = 20) {
    // Each call rewrites the same file: 440 Hz at half amplitude.
    const auto file = dir.path() / "sine.wav";
    test::write_sine_wav(file, seconds, 440, 0.5);
    players.push_back(server.paplay(file, "feed"));
  }

  test::TempDir dir;
  // dir is declared before server, so the directory is created before the server and destroyed
  // after it. The server's stop() thus still runs against an existing directory.
  test::PulseServer server{dir.path() / "pulse"};
  std::shared_ptr<PulseConnection> connection;
  std::unique_ptr<PulseAudioHost> host;
  std::vector<pid_t> players;
};

TEST_F(Pulse, SourcesAreTheInputDevicesWithTheirTransports) {
  const auto entries = host->input_device_entries();
  // The server has eight sources: two null-sink monitors and six remap sources.
  ASSERT_EQ(entries.size(), 6u);  // the two monitors are left out
  // "Built-in Microphone" is marked internal but has no port to record from.
  const std::vector<std::pair<std::string, Transport>> expected = {
      {"Headset", Transport::Bluetooth}, {"Built-in Microphone", Transport::Other},
      {"Studio", Transport::Other},      {"Pro", Transport::Other},
      {"Deep", Transport::Other},        {"Cheap", Transport::Other},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].transport, expected[i].second) << entries[i].name;
  }
  // file.pa sets the headset as default source, and it is also the first entry.
  EXPECT_EQ(host->default_input_id(), entries[0].id);

  EXPECT_EQ(audio::list_input_devices(*host),
            (std::vector<std::string>{"Headset", "Built-in Microphone", "Studio", "Pro", "Deep",
                                      "Cheap"}));

  auto def = host->default_input_device();
  ASSERT_TRUE(def);
  EXPECT_EQ(*(*def)->name(), "Headset");

  // Each source is offered in a format the recorder takes, whatever its own.
  struct Config {
    std::string name;
    SampleFormat format;
    uint32_t rate;
    uint16_t channels;
  };
  // Expected offers follow the formats in file.pa. The 16-bit headset keeps the server's default
  // rate and two channels. The 32- and 24-bit sources are offered as F32, and 8-bit as I16.
  const std::vector<Config> configs = {
      {"Headset", SampleFormat::I16, 44100, 2},  // s16le
      {"Studio", SampleFormat::F32, 16000, 1},   // float32le
      {"Pro", SampleFormat::F32, 48000, 2},      // s32le
      {"Deep", SampleFormat::F32, 32000, 1},     // s24le
      {"Cheap", SampleFormat::I16, 8000, 1},     // u8
  };
  auto devices = host->devices();
  ASSERT_TRUE(devices) << devices.error().message();
  for (const auto& c : configs) {
    auto it = std::find_if(devices->begin(), devices->end(),
                           [&](const DeviceRef& d) { return *d->name() == c.name; });
    ASSERT_NE(it, devices->end()) << c.name;
    auto config = (*it)->default_input_config();
    ASSERT_TRUE(config) << c.name;
    EXPECT_STREQ(sample_format_name(config->format), sample_format_name(c.format)) << c.name;
    EXPECT_EQ(config->sample_rate, c.rate) << c.name;
    EXPECT_EQ(config->channels, c.channels) << c.name;
  }
}

// This server's sources have no ports: whatever udev's properties say of
// them, no microphone is known to be there, so the headset is kept.
TEST_F(Pulse, ASourceWithoutAMicrophonePortNeverReplacesTheBluetoothOne) {
  // The whole properties value is one argv element; its single quotes keep the space-separated
  // properties together as one module argument.
  ASSERT_EQ(server.pactl({"load-module", "module-remap-source", "source_name=onboard",
                          "master=feed.monitor",
                          "source_properties='device.description=Onboard device.bus=pci "
                          "device.form_factor=internal'"}),
            0);
  const auto entries = host->input_device_entries();
  auto onboard = std::find_if(entries.begin(), entries.end(),
                              [](const DeviceEntry& e) { return e.name == "Onboard"; });
  ASSERT_NE(onboard, entries.end());
  EXPECT_EQ(onboard->transport, Transport::Other);
  // Both an empty choice and an explicit "Headset" resolve to the headset, not to the new onboard
  // source.
  EXPECT_EQ(coreaudio_dev::effective_input_name(*host, ""), "Headset");
  EXPECT_EQ(coreaudio_dev::effective_input_name(*host, "Headset"), "Headset");
}

TEST_F(Pulse, RecordsWhatThePlayerSendsToTheSourceWhateverItsFormat) {
  const std::pair<std::string, uint32_t> mics[] = {
      {"Headset", 44100}, {"Studio", 16000}, {"Pro", 48000}, {"Deep", 32000}, {"Cheap", 8000}};
  // The player starts on the first pass only. It keeps running for later microphones, since every
  // remap source reads feed.monitor.
  for (const auto& [mic, rate] : mics) {
    SCOPED_TRACE(mic);
    // Stderr is captured per microphone; any output at all counts as the microphone being refused.
    testing::internal::CaptureStderr();
    audio::Recorder rec(*host, mic);
    rec.send({audio::AudioCmd::Kind::Start, std::nullopt});
    rec.shared.active->store(true);
    rec.wait_idle();
    if (players.empty()) play_into_microphones();

    EXPECT_TRUE(eventually([&] { return rec.shared.live->load(); })) << "the take never went live";
    // The tone has amplitude 0.5, so a level above 0.4 means it is really arriving.
    EXPECT_TRUE(eventually([&] { return rec.shared.level_value() > 0.4f; }))
        << "level " << rec.shared.level_value();
    // 4000 mono samples are half a second at Cheap's 8000 Hz, and less at the higher rates.
    EXPECT_TRUE(eventually([&] { return rec.shared.samples->lock()->mono.size() > 4000; }));
    EXPECT_EQ(rec.shared.rate->load(), rate);
    EXPECT_EQ(rec.shared.samples->lock()->rate, rate);

    rec.send({audio::AudioCmd::Kind::Stop, std::nullopt});
    rec.wait_idle();
    // After Stop and wait_idle, the sample count must stay fixed for the next 200 ms.
    const size_t after_stop = rec.shared.samples->lock()->mono.size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec.shared.samples->lock()->mono.size(), after_stop) << "samples after the stop";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the microphone was refused";
  }
}

// Microphone arrays and multi-input interfaces: many channels, often at
// positions no speaker layout has. Every channel carries the tone.
TEST_F(Pulse, RecordsEveryChannelOfASourceWhateverItsChannelMap) {
  // E.g. repeat("front-left", 3) gives "front-left,front-left,front-left", and aux(3) gives
  // "aux0,aux1,aux2".
  auto repeat = [](const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
  };
  auto aux = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ",aux" : "aux") + std::to_string(i);
    return out;
  };
  struct Case {
    std::string name;
    int channels;
    std::string map;
  };
  const Case cases[] = {
      {"Array", 4, aux(4)},
      {"Surround", 7, "front-left,front-right,front-center,lfe,side-left,side-right,rear-center"},
      {"Interface", 18, aux(18)},
  };
  for (const auto& c : cases) {
    // remix=no with a master map of only front-left makes every channel a copy of the master's
    // left channel, so each channel carries the tone.
    ASSERT_EQ(server.pactl({"load-module", "module-remap-source", "source_name=" + c.name,
                            "master=feed.monitor", "remix=no",
                            "channels=" + std::to_string(c.channels), "channel_map=" + c.map,
                            "master_channel_map=" + repeat("front-left", c.channels),
                            "source_properties=device.description=" + c.name}),
              0)
        << c.name;
  }
  play_into_microphones();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    audio::Recorder rec(*host, c.name);
    rec.send({audio::AudioCmd::Kind::Start, std::nullopt});
    rec.shared.active->store(true);
    rec.wait_idle();

    // Shorter 5 s limits are enough, because the player started before this loop.
    EXPECT_TRUE(eventually([&] { return rec.shared.live->load(); }, 5s))
        << "the take never went live";
    EXPECT_TRUE(eventually([&] { return rec.shared.level_value() > 0.4f; }, 5s))
        << "level " << rec.shared.level_value();
    rec.send({audio::AudioCmd::Kind::Stop, std::nullopt});
    rec.wait_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the microphone was refused";
  }
}

TEST_F(Pulse, ASourceThatGoesAwayFailsTheStream) {
  auto def = host->default_input_device();
  ASSERT_TRUE(def);
  std::mutex mutex;
  std::vector<std::string> errors;
  std::atomic<size_t> buffers{0};
  // The stream takes 2 channels at 44100 Hz from the default headset and counts delivered buffers;
  // errors arrive on another thread, so the mutex guards the vector.
  auto stream = host->build_input_stream(
      *def, {2, 44100}, SampleFormat::I16, [&](const void*, size_t) { buffers++; },
      [&](const std::string& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e);
      });
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(eventually([&] { return buffers.load() > 5; }));

  // Unloading by module name takes away the remap sources, the headset among them.
  ASSERT_EQ(server.pactl({"unload-module", "module-remap-source"}), 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !errors.empty();
  }));
  // Once the error is seen, no further buffers may arrive and play() must fail. Exactly one error
  // is expected.
  const size_t seen = buffers.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(buffers.load(), seen);
  EXPECT_FALSE((*stream)->play());
  std::lock_guard lock(mutex);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Pulse, PausedStreamsDeliverNothing) {
  auto def = host->default_input_device();
  ASSERT_TRUE(def);
  std::atomic<size_t> buffers{0};
  auto stream = host->build_input_stream(
      *def, {2, 44100}, SampleFormat::I16, [&](const void*, size_t) { buffers++; },
      [](const std::string&) {});
  ASSERT_TRUE(stream);
  // A built stream that has not been played must deliver nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(buffers.load(), 0u) << "a stream delivers only once it plays";
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(eventually([&] { return buffers.load() > 0; }));
  ASSERT_TRUE((*stream)->pause());
  // After pause(), the count must stay fixed for 200 ms.
  const size_t seen = buffers.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(buffers.load(), seen);
}

TEST_F(Pulse, SoundsPlayToTheEndOnTheDefaultOutput) {
  PulseSoundOutput sound(connection);
  const auto begin = std::chrono::steady_clock::now();
  auto played = sound.play_wav(sounds::start());
  ASSERT_TRUE(played) << played.error().message();
  // Blocking: the call returns once the 0.17 s sound has been played.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);

  // Sounds of several threads at once share the connection.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (auto bytes : {sounds::start(), sounds::stop(), sounds::chime()}) {
    threads.emplace_back([&, bytes] {
      if (sound.play_wav(bytes)) ok++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);

  // A RIFF tag with a zero size and nothing after it must be refused.
  const std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  EXPECT_FALSE(sound.play_wav(junk));
}

TEST_F(Pulse, ReconnectsAfterTheServerCameBack) {
  ASSERT_FALSE(host->input_device_entries().empty());
  // While the server is down, the host reports an error and no entries. After the restart, the
  // same host, without being recreated, lists the six sources again.
  server.stop();
  EXPECT_FALSE(host->devices());
  EXPECT_TRUE(host->input_device_entries().empty());
  ASSERT_TRUE(server.start());
  EXPECT_EQ(host->input_device_entries().size(), 6u);
}

// ---- without a server ----------------------------------------------------------

TEST(PulseWithoutServer, EveryCallFailsQuietly) {
  test::TempDir dir;
  // The socket path does not exist, so every connection attempt fails.
  auto connection = PulseConnection::create("unix:" + (dir.path() / "none").string());
  PulseAudioHost host(connection, dir.path() / "no-lid");
  auto devices = host.devices();
  ASSERT_FALSE(devices);
  EXPECT_NE(devices.error().message().find("no PulseAudio server"), std::string::npos)
      << devices.error().message();
  EXPECT_FALSE(host.default_input_device());
  EXPECT_FALSE(host.default_input_id());
  EXPECT_TRUE(host.input_device_entries().empty());
  // A missing lid directory counts as an open lid.
  EXPECT_TRUE(host.lid_is_open());
  EXPECT_TRUE(audio::list_input_devices(host).empty());
  PulseSoundOutput sound(connection);
  EXPECT_FALSE(sound.play_wav(sounds::chime()));

  // The audio thread reports it and opens nothing.
  testing::internal::CaptureStderr();
  {
    audio::Recorder rec(host, std::nullopt);
    rec.send({audio::AudioCmd::Kind::Start, std::nullopt});
    rec.wait_idle();
  }
  // Exactly two identical lines are expected, with nothing else.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Vokari: kunne ikke finde mikrofon: ingen standard-mikrofon\n"
            "Vokari: kunne ikke finde mikrofon: ingen standard-mikrofon\n");
}

TEST(PulseWithoutServer, AServerThatNeverAnswersTimesOut) {
  // A socket that accepts connections (the kernel's backlog) but never speaks.
  test::TempDir dir;
  const auto path = dir.path() / "stuck";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The {} initialisation and the size-1 bound keep sun_path null-terminated even for a long path.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog of 8, the kernel completes the client's connect without an accept, so the
  // client connects and then waits for a reply that never comes.
  ASSERT_EQ(::listen(fd, 8), 0);

  // The 300 ms limit given here bounds that wait; the host and sound output share this connection.
  auto connection = PulseConnection::create("unix:" + path.string(), 300ms);
  PulseAudioHost host(connection, dir.path());
  auto devices = host.devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().message(), "the PulseAudio server did not answer in time");
  PulseSoundOutput sound(connection);
  EXPECT_FALSE(sound.play_wav(sounds::stop()));
  ::close(fd);
}

}  // namespace
}  // namespace vokari::platform
