#include "platform/linux/main_queue.h"

#include <glib.h>

namespace vokari::platform {

MainQueue::MainQueue() : main_(std::this_thread::get_id()) {}

// Work still queued at the end is dropped: the loop that would run it is gone.
MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainQueue::dispatch, this, nullptr);
  g_source_attach(source, g_main_context_default());
  source_ = source;
}

void MainQueue::run_or_post(std::function<void()> work) {
  if (on_main()) {
    work();
  } else {
    post(std::move(work));
  }
}

void MainQueue::post_beside(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int MainQueue::dispatch(void* self_ptr) {
  auto* self = static_cast<MainQueue*>(self_ptr);
  // Only what was queued before this pass runs now, so work that posts more
  // work cannot keep the loop from its other sources.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
  }
  for (auto& work : batch) work();
  std::lock_guard lock(self->mutex_);
  if (self->queue_.empty()) {
    self->scheduled_ = false;
    g_source_unref(self->source_);
    self->source_ = nullptr;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace vokari::platform
