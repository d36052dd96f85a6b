#pragma once
// GoogleServices: what the Google family offers the application's other
// families. The clients the "google" cluster resolved at start-up, each null
// until the cluster has started it (and for a run whose module failed), so
// a caller reads them per call; the sign-in's state; the write gate of the
// permission settings; where the clients send their requests; and the
// moment an account signs in or out.

#include <functional>
#include <memory>

#include "base/error.h"
#include "internal/googleauth/googleauth.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googledocs/service.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlemeet/googlemeet.h"
#include "internal/googlepeople/googlepeople.h"
#include "internal/googlesheets/googlesheets.h"
#include "internal/googleslides/googleslides.h"
#include "internal/googletasks/googletasks.h"

namespace zz::app {

// What each client's operations answer while it is missing.
inline constexpr Sentinel ErrGoogleUnavailable{"google integration is unavailable in this session"};
inline constexpr Sentinel ErrGoogleTasksUnavailable{"google tasks is unavailable in this session"};
inline constexpr Sentinel ErrGoogleCalendarUnavailable{"google calendar is unavailable in this session"};
inline constexpr Sentinel ErrGooglePeopleUnavailable{"google people is unavailable in this session"};
inline constexpr Sentinel ErrGoogleDriveUnavailable{"google drive is unavailable in this session"};
inline constexpr Sentinel ErrGoogleDocsUnavailable{"google docs is unavailable in this session"};
inline constexpr Sentinel ErrGoogleMeetUnavailable{"google meet is unavailable in this session"};
inline constexpr Sentinel ErrGoogleSheetsUnavailable{"google sheets is unavailable in this session"};
inline constexpr Sentinel ErrGoogleSlidesUnavailable{"google slides is unavailable in this session"};

class GoogleServices {
 public:
  virtual ~GoogleServices() = default;

  virtual std::shared_ptr<googleauth::Service> auth() const = 0;
  virtual std::shared_ptr<googletasks::Service> tasks() const = 0;
  virtual std::shared_ptr<googlecalendar::Service> calendar() const = 0;
  virtual std::shared_ptr<googledrive::Service> drive() const = 0;
  virtual std::shared_ptr<googledocs::Service> docs() const = 0;
  virtual std::shared_ptr<googlepeople::Service> people() const = 0;
  virtual std::shared_ptr<googlemeet::Service> meet() const = 0;
  virtual std::shared_ptr<googlesheets::Service> sheets() const = 0;
  virtual std::shared_ptr<googleslides::Service> slides() const = 0;

  // The same, or the client's "<service> is unavailable in this session".
  Result<std::shared_ptr<googleauth::Service>> googleAuth() const { return required(auth(), ErrGoogleUnavailable); }
  Result<std::shared_ptr<googletasks::Service>> googleTasks() const {
    return required(tasks(), ErrGoogleTasksUnavailable);
  }
  Result<std::shared_ptr<googlecalendar::Service>> googleCalendar() const {
    return required(calendar(), ErrGoogleCalendarUnavailable);
  }
  Result<std::shared_ptr<googledrive::Service>> googleDrive() const {
    return required(drive(), ErrGoogleDriveUnavailable);
  }
  Result<std::shared_ptr<googledocs::Service>> googleDocs() const { return required(docs(), ErrGoogleDocsUnavailable); }
  Result<std::shared_ptr<googlepeople::Service>> googlePeople() const {
    return required(people(), ErrGooglePeopleUnavailable);
  }
  Result<std::shared_ptr<googlemeet::Service>> googleMeet() const { return required(meet(), ErrGoogleMeetUnavailable); }
  Result<std::shared_ptr<googlesheets::Service>> googleSheets() const {
    return required(sheets(), ErrGoogleSheetsUnavailable);
  }
  Result<std::shared_ptr<googleslides::Service>> googleSlides() const {
    return required(slides(), ErrGoogleSlidesUnavailable);
  }

  // The sign-in has its client id and secret; it holds a token. Both false
  // without a sign-in.
  bool configured() const {
    auto a = auth();
    return a && a->Configured();
  }
  bool connected() const {
    auto a = auth();
    return a && a->Connected();
  }

  // Nothing while the permission settings allow Google Workspace writes,
  // else their "turned off" message; read anew on every call.
  virtual Result<> requireGoogleWrite() const = 0;

  // Google's own endpoints, or the loopback fake of the "google" test peer.
  virtual const googlehttp::Endpoints& endpoints() const = 0;

  // Runs fn right before every sign-in and sign-out, so that nothing read
  // under one account is shown under another. Added before start-up.
  virtual void onAccountChange(std::function<void()> fn) = 0;

 private:
  template <class T>
  static Result<std::shared_ptr<T>> required(std::shared_ptr<T> client, const Sentinel& missing) {
    if (!client) return Error(missing);
    return client;
  }
};

}  // namespace zz::app
