#pragma once

class Host;

// The 80 x 25 colour text screen.
class TextScreen {
 public:
  explicit TextScreen(Host& host) : host_(host) {}

 private:
  [[maybe_unused]] Host& host_;
};
