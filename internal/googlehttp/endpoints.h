#pragma once
// Where the Google clients send their requests. Google() holds the
// production roots; Loopback() puts every root, with its production path,
// under one local test server (the fake Google server of the tests).

#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::googlehttp {

struct Endpoints {
  // OAuth 2.0: the consent page, the token exchange and the user's profile.
  std::string AuthURL;
  std::string TokenURL;
  std::string UserInfoURL;
  // API roots; each client appends its resource paths.
  std::string Tasks;        // .../tasks/v1
  std::string Calendar;     // .../calendar/v3
  std::string Drive;        // .../drive/v3
  std::string DriveUpload;  // .../upload/drive/v3
  std::string Docs;         // .../v1 (documents)
  std::string Sheets;       // .../v4 (spreadsheets)
  std::string Slides;       // .../v1 (presentations)
  std::string People;       // .../v1 (people, otherContacts)
  std::string Meet;         // .../v2 (conferenceRecords)
  std::string Health;       // .../v4 (users/me/dataTypes)
  // OAuth 2.0 token revocation (a form POST of the one field "token").
  std::string RevokeURL;

  static Endpoints Google();
  // base is "http://127.0.0.1:PORT" or "http://[::1]:PORT" (a trailing "/"
  // allowed); any other address is refused, so a test setting can never point
  // the clients at another host.
  static Result<Endpoints> Loopback(std::string_view base);
};

// Web pages the system links to; nothing is requested from them.
inline constexpr std::string_view kDocsWebURL = "https://docs.google.com";
inline constexpr std::string_view kDriveWebURL = "https://drive.google.com";
inline constexpr std::string_view kMeetWebURL = "https://meet.google.com";

}  // namespace zz::googlehttp
