// Stands in for a running game: it waits until it is ended, and ends itself after two minutes
// so that a test that died leaves nothing behind for long.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
