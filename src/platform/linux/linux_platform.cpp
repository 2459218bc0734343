/*
 * Builds the Linux platform: the GTK shell first, then each backend around it, and hands the event
 * loop over to that shell. Whatever needs the configuration or the program's own path is read
 * before the configuration and the instance claim are moved into the shell. Later backends reach
 * the configuration through the shell, and several hold a reference to it.
 */
#include "platform/linux/linux_platform.h"

#include <thread>

#include "platform/data_dir.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/own_process.h"
#include "platform/linux/pixbuf.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_menu_entry.h"
#include "platform/linux/xdg_opener.h"
#include "platform/linux/xtest_synth.h"
#include "update/updater.h"

namespace vokari::platform {

Result<std::unique_ptr<LinuxPlatform>> LinuxPlatform::create(AppConfig config,
                                                             InstanceClaim claim) {
  // Read once, before an update can replace the file.
  OwnProcess own = read_own_process();
  update::FeedSettings feed{.config = config.updater,
                            .current_version = config.version,
                            .installed = own.executable};
  // Both entries start the program by the same path.
  const EntryProgram program(own.executable,
                             xdg_data_dir(config.identifier).value_or(std::filesystem::path()));
  // Icons stay empty here and are filled after the shell exists, from the shell's copy of the
  // configuration.
  MenuEntryDetails menu{.identifier = config.identifier,
                        .name = config.product_name,
                        .comment = config.description,
                        .icons = {}};
  // From here on `config` is moved from, so later steps read the shell's config() instead.
  auto shell = GtkShell::create(std::move(config), own, std::move(claim));
  if (!shell) return std::unexpected(shell.error());
  std::unique_ptr<LinuxPlatform> p(new LinuxPlatform());
  p->shell_ = std::move(*shell);
  // One connection is shared by the audio host and the sound output.
  auto pulse = PulseConnection::create();
  p->audio_ = std::make_unique<PulseAudioHost>(pulse);
  p->sound_ = std::make_unique<PulseSoundOutput>(pulse);
  // The raw shell pointer stays valid: shell_ is declared first, so it is destroyed after keys_.
  p->keys_ = std::make_unique<X11KeyMonitor>(
      *p->shell_, [shell = p->shell_.get()] { return shell->takes_keys(); });
  p->clipboard_ = std::make_unique<GtkClipboard>(*p->shell_);
  p->primary_ = std::make_unique<GtkClipboard>(*p->shell_, std::chrono::milliseconds(1000),
                                               XSelection::Primary);
  p->synth_ = std::make_unique<XTestKeySynthFactory>();
  p->opener_ = std::make_unique<XdgOpener>();
  p->login_ = std::make_unique<XdgLoginItem>(program);
  for (const Image& icon : p->shell_->config().app_icon) {
    // An icon that yields no PNG is left out rather than failing the whole start.
    if (auto png = png_of(icon)) menu.icons.push_back({icon.width, std::move(*png)});
  }
  p->menu_entry_ = std::make_unique<XdgMenuEntry>(program, std::move(menu));
  p->updater_ = std::make_unique<update::FeedUpdaterService>(std::move(feed));
  return p;
}

LinuxPlatform::~LinuxPlatform() = default;

int LinuxPlatform::run(Handlers handlers) { return shell_->run(std::move(handlers)); }

Shell& LinuxPlatform::shell() { return *shell_; }

void LinuxPlatform::ThreadSleeper::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vokari::platform
