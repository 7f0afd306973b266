#include "net/wait_backend.h"

bool WaitBackend::watch(int socket, bool reading, bool writing) {
  if (socket < 0 || !isOpen()) return false;
  const auto index = static_cast<size_t>(socket);
  const uint8_t wanted = static_cast<uint8_t>((reading ? kReading : 0) | (writing ? kWriting : 0));
  const uint8_t current = index < interest_.size() ? interest_[index] : 0;
  if (wanted == current) return true;
  if (index >= interest_.size()) interest_.resize(index + 1, 0);

  if (!changeRegistration(socket, current, wanted)) {
    // A descriptor that is gone has left the system's set by itself.
    if (wanted == 0) {
      interest_[index] = 0;
      --registered_;
    }
    return false;
  }
  if (current == 0) ++registered_;
  if (wanted == 0) --registered_;
  interest_[index] = wanted;
  return true;
}
