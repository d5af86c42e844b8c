// The LAN login: GET /login, POST /login and POST /logout.
#include "config/password.h"
#include "server/server.h"

namespace brm::server {

namespace {

// The longest login form read; a longer one counts as no password.
constexpr size_t kLoginBodyLimit = 4096;

// The session cookie lives 12 hours and is sent over HTTPS only, never to
// scripts and never with a request that another site starts.
std::string SessionCookie(std::string_view token, int max_age) {
  return std::string(kSessionCookie) + "=" + std::string(token) +
         "; Path=/; Max-Age=" + std::to_string(max_age) +
         "; HttpOnly; Secure; SameSite=Strict";
}

}  // namespace

void Server::LoginPage(httpserver::ResponseWriter& w, httpserver::Request& r) {
  (void)r;
  if (!cfg_.LANMode()) return httpserver::Redirect(w, "/", 303);
  Render(w, "login.html", Data{{"Error", ""}});
}

void Server::Login(httpserver::ResponseWriter& w, httpserver::Request& r) {
  if (!cfg_.LANMode()) return httpserver::Redirect(w, "/", 303);
  std::string ip = ClientIP(r);
  if (!sessions_.BeginAttempt(ip)) {
    return Render(
        w, "login.html",
        Data{{"Error", "Too many attempts. Wait a minute and try again."}},
        429);
  }
  // Only the body's fields count, never the query's; a body that is too
  // long or not a form is an empty password.
  std::string password;
  if (auto form = r.ParseForm(kLoginBodyLimit); form.ok()) {
    password = form->Get("password");
  }
  if (!config::CheckPassword(cfg_.lan.password_hash, password)) {
    sessions_.Fail(ip);
    return Render(w, "login.html", Data{{"Error", "Wrong password."}}, 401);
  }
  sessions_.Succeed(ip);
  w.headers().Add("Set-Cookie",
                  SessionCookie(sessions_.Create(), 12 * 60 * 60));
  httpserver::Redirect(w, "/", 303);
}

void Server::Logout(httpserver::ResponseWriter& w, httpserver::Request& r) {
  sessions_.End(r);
  w.headers().Add("Set-Cookie", SessionCookie("", 0));
  httpserver::Redirect(w, "/login", 303);
}

}  // namespace brm::server
