#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/media/model/composition.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

enum class ExportStatus {
  unknown = 0,
  waiting = 1,
  exporting = 2,
  completed = 3,
  failed = 4,
  cancelled = 5
};

enum class FileType { mpeg4 };

// What every export shares: its settings, its state as seen from other
// threads, and the worker thread that runs it. An engine derives from it and
// implements `run`.
class ExportSession {
 public:
  explicit ExportSession(std::shared_ptr<const Composition> composition);
  virtual ~ExportSession();
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  void setOutputPath(std::string path) { outputPath_ = std::move(path); }
  void setOutputFileType(FileType type) { fileType_ = type; }
  // Index ahead of the media data.
  void setShouldOptimizeForNetworkUse(bool on) { optimizeForNetwork_ = on; }
  void setTimeRange(TimeRange range) { timeRange_ = range; }

  // Starts the export on a worker thread; `completion` runs once, on that
  // thread, after the status has reached its final value. It may destroy the
  // session. A session exports once: a later call runs its `completion` at
  // once on the calling thread and changes nothing.
  void exportAsynchronously(std::function<void()> completion);

  ExportStatus status() const { return status_.load(); }
  // 0 to 1, never decreasing.
  float progress() const { return progress_.load(); }
  // The failure's description, when the export failed with one.
  std::optional<std::string> error() const;

 protected:
  // Does the work. Returns normally on success; on failure returns the
  // human-readable description through `error`.
  virtual bool run(std::string& error) = 0;
  void reportProgress(float value);
  // Waits for the worker thread. Every engine calls it first in its own
  // destructor: the worker runs the engine's `run` and must not outlive it.
  void finishWorker();

  const Composition& composition() const { return *composition_; }
  const std::string& outputPath() const { return outputPath_; }
  FileType fileType() const { return fileType_; }
  bool optimizeForNetwork() const { return optimizeForNetwork_; }
  const std::optional<TimeRange>& timeRange() const { return timeRange_; }

 private:
  std::shared_ptr<const Composition> composition_;
  std::string outputPath_;
  FileType fileType_ = FileType::mpeg4;
  bool optimizeForNetwork_ = false;
  std::optional<TimeRange> timeRange_;

  std::atomic<ExportStatus> status_{ExportStatus::unknown};
  std::atomic<float> progress_{0};
  mutable std::mutex errorMutex_;
  std::optional<std::string> error_;
  std::thread worker_;
};

}  // namespace corvana::media
