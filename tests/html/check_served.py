"""Serves a web archive with Debian's apache2 (the .htaccess files read and
not) and nginx on 127.0.0.1, each from a configuration in a temporary
directory, and checks every attachment under files/: its response must carry
a type no browser shows as a page or be a download, and headless Chromium
loading its URL must run nothing (no dialog, the title unchanged).

    check_served.py SITE

Prints one line per server and attachment and exits 0 when all hold, 1 when
one does not, 77 when a server is not installed."""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "search_index"))
import cdp  # noqa: E402

APACHE = "/usr/sbin/apache2"
NGINX = "/usr/sbin/nginx"
MODULES = "/usr/lib/apache2/modules"

# What a browser may show as a page, or run something in.
PAGE_WORDS = ("html", "xml", "script", "pdf", "flash", "xsl", "x-mimearchive")


def page_type(content_type):
    t = (content_type or "").split(";")[0].strip().lower()
    if t == "":
        return True  # no type: the browser guesses from the bytes
    if any(word in t for word in PAGE_WORDS):
        return True
    return (t.startswith("text/") and t != "text/plain") or t.startswith("multipart/") or t.startswith("message/")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, process, log):
    deadline = time.time() + 30
    while time.time() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the server ended: " + open(log, errors="replace").read())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the server does not listen on %d" % port)


def run_user():
    return ("User www-data\nGroup www-data\n") if os.geteuid() == 0 else ""


def start_apache(work, site, port, overrides):
    conf = os.path.join(work, "apache.conf")
    modules = ["mpm_event", "authz_core", "mime", "headers", "dir"]
    with open(conf, "w") as f:
        f.write("ServerRoot %s\nServerName 127.0.0.1\nListen 127.0.0.1:%d\n" % (work, port))
        f.write("PidFile %s/apache.pid\nErrorLog %s/apache-error.log\nDefaultRuntimeDir %s\n" % (work, work, work))
        f.write("Mutex file:%s default\n" % work)
        for m in modules:
            f.write("LoadModule %s_module %s/mod_%s.so\n" % (m, MODULES, m))
        f.write(run_user())
        f.write("TypesConfig /etc/mime.types\nDocumentRoot %s\n" % site)
        f.write("<Directory />\n    AllowOverride None\n    Require all denied\n</Directory>\n")
        f.write("<Directory %s>\n    AllowOverride %s\n    Require all granted\n</Directory>\n" % (site, overrides))
    log = os.path.join(work, "apache-error.log")
    process = subprocess.Popen([APACHE, "-f", conf, "-DFOREGROUND"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "apache.out"), "w"))
    wait_for(port, process, os.path.join(work, "apache.out"))
    return process, log


# The location the README gives for nginx, to send the attachments as downloads.
NGINX_DOWNLOADS = """        location ~ ^/files/[0-9]+/ {
            types { }
            default_type application/octet-stream;
            add_header Content-Disposition attachment;
            add_header X-Content-Type-Options nosniff;
            add_header Content-Security-Policy "default-src 'none'; sandbox";
        }
"""


def start_nginx(work, site, port, extra=""):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        if os.geteuid() == 0:
            f.write("user www-data;\n")
        f.write("worker_processes 1;\ndaemon off;\nerror_log %s/nginx-error.log;\npid %s/nginx.pid;\n" % (work, work))
        f.write("events {}\nhttp {\n    include /etc/nginx/mime.types;\n    default_type application/octet-stream;\n")
        f.write("    access_log off;\n")
        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            f.write("    %s_temp_path %s/%s;\n" % (t, work, t))
        f.write("    server {\n        listen 127.0.0.1:%d;\n        root %s;\n%s    }\n}\n" % (port, site, extra))
    log = os.path.join(work, "nginx-error.log")
    process = subprocess.Popen([NGINX, "-p", work, "-e", log, "-c", conf], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "nginx.out"), "w"))
    wait_for(port, process, os.path.join(work, "nginx.out"))
    return process, log


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def attachments(site):
    found = []
    files = os.path.join(site, "files")
    for entry in sorted(os.listdir(files)):
        directory = os.path.join(files, entry)
        if os.path.isdir(directory):
            for name in sorted(os.listdir(directory)):
                found.append("files/%s/%s" % (entry, name))
    return found


def quote(path):
    from urllib.parse import quote as q
    return "/".join(q(part, safe="") for part in path.split("/"))


def fetch(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", "/" + quote(path))
    response = connection.getresponse()
    response.read()
    headers = {k.lower(): v for k, v in response.getheaders()}
    connection.close()
    return response.status, headers


class WatchedBrowser(cdp.Browser):
    """A browser that notes every dialog a page opens, and dismisses it."""

    def __init__(self):
        self.dialogs = []
        self.dismissals = 1 << 30   # ids of their own, so that no reply is taken for another's
        super().__init__()

    def _note(self, message):
        if message.get("method") == "Page.javascriptDialogOpening":
            self.dialogs.append(message["params"].get("message", ""))
            self.dismissals += 1
            self._send({"id": self.dismissals, "method": "Page.handleJavaScriptDialog",
                        "params": {"accept": False}, "sessionId": self.session})
            return
        super()._note(message)


def load(browser, url):
    """Loads the URL; returns what ran: dialogs, or a title a script set."""
    browser.dialogs = []
    browser.call("Page.navigate", {"url": "about:blank"})
    browser.open_wait("document.URL === 'about:blank' && document.readyState === 'complete'")
    result = browser.call("Page.navigate", {"url": url})
    if result.get("errorText") or not result.get("loaderId"):
        return "download" if not browser.dialogs else "dialog " + json.dumps(browser.dialogs)
    browser.open_wait("document.URL === %s && document.readyState === 'complete'" % json.dumps(url))
    # The load event has fired by now, in the task that completed the document.
    title = browser.evaluate("document.title")
    if browser.dialogs:
        return "dialog " + json.dumps(browser.dialogs)
    if title == "ran":
        return "script"
    return "shown"


def main():
    if len(sys.argv) != 2:
        print("usage: check_served.py SITE", file=sys.stderr)
        return 2
    missing = [p for p in (APACHE, NGINX) if not os.access(p, os.X_OK)]
    if missing:
        print("skip: not installed: " + " ".join(missing) + " (tools/install-deps.sh installs apache2 and nginx)")
        return 77
    site = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="quastorn-served-")
    os.chmod(work, 0o755)
    # The servers' workers may run as www-data: the path to the archive must be open to them.
    path = site
    while path != "/":
        os.chmod(path, os.stat(path).st_mode | 0o055)
        path = os.path.dirname(path)
    for top, dirs, names in os.walk(site):
        for name in names:
            os.chmod(os.path.join(top, name), 0o644)
    faults = []
    browser = WatchedBrowser()
    browser.call("Browser.setDownloadBehavior", {"behavior": "deny"})
    try:
        servers = [("apache", lambda port: start_apache(work, site, port, "None")),
                   ("apache-htaccess", lambda port: start_apache(work, site, port, "All")),
                   ("nginx", lambda port: start_nginx(work, site, port)),
                   ("nginx-downloads", lambda port: start_nginx(work, site, port, NGINX_DOWNLOADS))]
        for name, start in servers:
            port = free_port()
            process, log = start(port)
            try:
                status, headers = fetch(port, "files/index.html")
                if status != 200 or "attachment" in headers.get("content-disposition", ""):
                    faults.append("%s files/index.html: %d %s" % (name, status, headers))
                for path in attachments(site):
                    status, headers = fetch(port, path)
                    content_type = headers.get("content-type", "")
                    disposition = headers.get("content-disposition", "")
                    download = disposition.lower().startswith("attachment")
                    ran = load(browser, "http://127.0.0.1:%d/%s" % (port, quote(path)))
                    print("%s %s %d %s%s %s" % (name, path, status, content_type or "(no type)",
                                                " attachment" if download else "", ran))
                    if status != 200:
                        faults.append("%s %s: status %d" % (name, path, status))
                    if page_type(content_type) and not download:
                        faults.append("%s %s: sent as %s" % (name, path, content_type or "(no type)"))
                    if ran not in ("download", "shown"):
                        faults.append("%s %s: %s" % (name, path, ran))
            finally:
                stop(process)
    finally:
        browser.close()
        shutil.rmtree(work, ignore_errors=True)
    for fault in faults:
        print("fault: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
