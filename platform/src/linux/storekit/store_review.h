// The rating prompt (SKStoreReviewController).
//
// There is no store here: asking for the prompt is recorded and logged, and
// the prompt itself is never shown. The class exists on systems from 10.3 on
// (the settings' systemVersion); callers check that first, as on the
// platform.
#pragma once

class SKStoreReviewController {
public:
  // Asks for the prompt; whether and when it shows is the platform's choice.
  // Does nothing on a system before 10.3. Any thread.
  static void requestReview();
};
