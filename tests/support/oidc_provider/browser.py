#!/usr/bin/env python3
"""A scripted browser for the tests' OpenID provider: it signs in on the provider's development
login and consent pages (any login name, any password) with a cookie jar, and stops at the first
redirect that leaves the provider.

  browser.py navigate URL USER [FILE] follows the authorize URL; then requests the redirect
                                      target (our loopback listener) and prints its status;
                                      appends that target to FILE when given
  browser.py token ISSUER CLIENT USER NONCE
                                      runs the whole code flow with PKCE and prints the id token

Exits non-zero with a message on standard error when a step fails.
"""
import base64
import hashlib
import html.parser
import http.cookiejar
import json
import secrets
import sys
import urllib.error
import urllib.parse
import urllib.request

TIMEOUT = 20


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


class FormParser(html.parser.HTMLParser):
    """The first form of a page: its action and its named inputs."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}
        self._in_form = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = a.get("action", "")
            self._in_form = True
        elif tag == "input" and self._in_form and a.get("name"):
            self.fields[a["name"]] = a.get("value") or ""

    def handle_endtag(self, tag):
        if tag == "form":
            self._in_form = False


def origin(url):
    p = urllib.parse.urlsplit(url)
    return (p.scheme, p.netloc)


def sign_in(url, user):
    """Follows `url` through the provider's pages; returns the URL that leaves the provider."""
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar), NoRedirect)
    home = origin(url)
    data = None
    for _ in range(20):
        try:
            resp = opener.open(url, data=data, timeout=TIMEOUT)
            status, headers, body = resp.status, resp.headers, resp.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            status, headers, body = e.code, e.headers, e.read().decode("utf-8", "replace")
        data = None
        if status in (301, 302, 303, 307, 308):
            url = urllib.parse.urljoin(url, headers["Location"])
            if origin(url) != home:
                return url
            continue
        form = FormParser()
        form.feed(body)
        if status != 200 or form.action is None:
            sys.exit(f"browser: no form at {url} (HTTP {status}): {body[:300]}")
        fields = dict(form.fields)
        if "login" in fields:
            fields["login"] = user
        if "password" in fields:
            fields["password"] = "any-password"
        url = urllib.parse.urljoin(url, form.action)
        data = urllib.parse.urlencode(fields).encode()
    sys.exit("browser: too many steps")


def navigate(url, user, target_file=None):
    target = sign_in(url, user)
    if target_file:
        with open(target_file, "a") as f:
            f.write(target + "\n")
    try:
        with urllib.request.urlopen(target, timeout=TIMEOUT) as resp:
            print(resp.status)
    except urllib.error.HTTPError as e:
        print(e.code)


def token(issuer, client_id, user, nonce):
    with urllib.request.urlopen(issuer + "/.well-known/openid-configuration",
                                timeout=TIMEOUT) as resp:
        meta = json.load(resp)
    verifier = secrets.token_urlsafe(48)
    challenge = base64.urlsafe_b64encode(
        hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    redirect = "http://127.0.0.1:9/cb/"
    query = {"client_id": client_id, "response_type": "code", "scope": "openid profile",
             "redirect_uri": redirect, "state": secrets.token_urlsafe(8),
             "code_challenge": challenge, "code_challenge_method": "S256"}
    if nonce:
        query["nonce"] = nonce
    back = sign_in(meta["authorization_endpoint"] + "?" + urllib.parse.urlencode(query), user)
    params = urllib.parse.parse_qs(urllib.parse.urlsplit(back).query)
    if "code" not in params:
        sys.exit(f"browser: no code in the redirect: {params}")
    form = urllib.parse.urlencode({"grant_type": "authorization_code", "code": params["code"][0],
                                   "redirect_uri": redirect, "client_id": client_id,
                                   "code_verifier": verifier}).encode()
    try:
        with urllib.request.urlopen(meta["token_endpoint"], data=form, timeout=TIMEOUT) as resp:
            print(json.load(resp)["id_token"])
    except urllib.error.HTTPError as e:
        sys.exit(f"browser: token request failed (HTTP {e.code}): {e.read()[:300]}")


def main(argv):
    if len(argv) in (4, 5) and argv[1] == "navigate":
        navigate(*argv[2:])
    elif len(argv) == 6 and argv[1] == "token":
        token(*argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
