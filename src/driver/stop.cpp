// The end of a run on a fatal condition: its one record, then nothing.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "driver/driver.h"
#include "support/log.h"

namespace driver {

struct RunStop::State {
  // Held shared while a record goes out through the gate, exclusively while
  // the fatal record does: a record is either written before the fatal one
  // or dropped, never written after it.
  std::shared_mutex mu;
  std::atomic<bool> stopped{false};
  std::unique_ptr<logging::Log> inner;  // set by gate()
};

// Forwards to the run's logger until the run stops. Owns the state with
// the run: the installed logger may outlive the run.
class RunStop::Gate final : public logging::Log {
 public:
  explicit Gate(std::shared_ptr<State> state) : state_(std::move(state)) {}

  support::Error Error(std::string_view msg, support::Error err) override {
    std::shared_lock<std::shared_mutex> lock(state_->mu);
    if (state_->stopped.load(std::memory_order_relaxed)) return err;
    return state_->inner->Error(msg, std::move(err));
  }
  support::Error ErrorA(std::string_view msg, support::Error err,
                        const std::vector<logging::Attrib>& attribs) override {
    std::shared_lock<std::shared_mutex> lock(state_->mu);
    if (state_->stopped.load(std::memory_order_relaxed)) return err;
    return state_->inner->ErrorA(msg, std::move(err), attribs);
  }
  void Info(std::string_view msg) override {
    std::shared_lock<std::shared_mutex> lock(state_->mu);
    if (!state_->stopped.load(std::memory_order_relaxed)) state_->inner->Info(msg);
  }
  void InfoA(std::string_view msg, const std::vector<logging::Attrib>& attribs) override {
    std::shared_lock<std::shared_mutex> lock(state_->mu);
    if (!state_->stopped.load(std::memory_order_relaxed)) state_->inner->InfoA(msg, attribs);
  }
  void Warn(std::string_view msg) override {
    std::shared_lock<std::shared_mutex> lock(state_->mu);
    if (!state_->stopped.load(std::memory_order_relaxed)) state_->inner->Warn(msg);
  }
  void WarnA(std::string_view msg, const std::vector<logging::Attrib>& attribs) override {
    std::shared_lock<std::shared_mutex> lock(state_->mu);
    if (!state_->stopped.load(std::memory_order_relaxed)) state_->inner->WarnA(msg, attribs);
  }
  logging::PreparedRecord PrepareError(std::string_view msg,
                                       const support::Error& err) const override {
    return state_->inner->PrepareError(msg, err);
  }

 private:
  const std::shared_ptr<State> state_;
};

RunStop::RunStop() : state_(std::make_shared<State>()) {}
RunStop::~RunStop() = default;

std::unique_ptr<logging::Log> RunStop::gate(std::unique_ptr<logging::Log> inner) {
  state_->inner = std::move(inner);
  return std::make_unique<Gate>(state_);
}

bool RunStop::fatal(std::string_view msg, const support::Error& err,
                    const std::vector<logging::Attrib>& attribs) {
  State& s = *state_;
  std::unique_lock<std::shared_mutex> lock(s.mu);
  if (s.stopped.exchange(true, std::memory_order_acq_rel)) return false;
  if (s.inner) {
    if (attribs.empty()) {
      (void)s.inner->Error(msg, err);
    } else {
      (void)s.inner->ErrorA(msg, err, attribs);
    }
  } else if (attribs.empty()) {
    (void)logging::Error(msg, err);
  } else {
    (void)logging::ErrorA(msg, err, attribs);
  }
  dropOutOfMemoryRecord();
  return false;
}

bool RunStop::stopped() const { return state_->stopped.load(std::memory_order_acquire); }

}  // namespace driver
