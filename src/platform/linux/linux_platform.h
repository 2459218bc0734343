#pragma once
// The Linux desktop: the GTK shell and every other backend of the platform.

#include <memory>

#include "core/error.h"
#include "platform/app_config.h"
#include "platform/linux/instance_claim.h"
#include "platform/platform.h"

namespace vokari::platform {

class GtkShell;

class LinuxPlatform : public Platform {
 public:
  // Opens the display; the calling thread becomes the main thread. The
  // shell serves `claim` and passes it on at a restart.
  static Result<std::unique_ptr<LinuxPlatform>> create(AppConfig config,
                                                       InstanceClaim claim = {});
  ~LinuxPlatform() override;

  // The shell's event loop with the program's handlers; answers the exit code.
  int run(Handlers handlers);

  Shell& shell() override;
  AudioHost& audio() override { return *audio_; }
  SoundOutput& sound() override { return *sound_; }
  KeyMonitor& keys() override { return *keys_; }
  Clipboard& clipboard() override { return *clipboard_; }
  Clipboard& primary_selection() override { return *primary_; }
  KeySynthFactory& key_synth() override { return *synth_; }
  Opener& opener() override { return *opener_; }
  LoginItem& login_item() override { return *login_; }
  MenuEntry& menu_entry() override { return *menu_entry_; }
  UpdaterService& updater() override { return *updater_; }
  Sleeper& sleeper() override { return sleeper_; }

 private:
  LinuxPlatform() = default;
  std::unique_ptr<GtkShell> shell_;
  std::unique_ptr<AudioHost> audio_;
  std::unique_ptr<SoundOutput> sound_;
  std::unique_ptr<KeyMonitor> keys_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Clipboard> primary_;
  std::unique_ptr<KeySynthFactory> synth_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<LoginItem> login_;
  std::unique_ptr<MenuEntry> menu_entry_;
  std::unique_ptr<UpdaterService> updater_;
  struct ThreadSleeper : Sleeper {
    void sleep_for(std::chrono::milliseconds duration) override;
  } sleeper_;
};

}  // namespace vokari::platform
