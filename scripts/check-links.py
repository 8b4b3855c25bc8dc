#!/usr/bin/env python3
"""Checks every relative link in the Markdown and HTML files below a folder.

A link to a file or folder must name one that exists; a link with a
fragment into an HTML file must name an id (or an <a name>) in that file.
Links with a scheme (https:, mailto:, ...) and fragments into Markdown
files are not followed. Prints each broken link; exits 1 if there is one.

Usage: check-links.py FOLDER
"""

import html.parser
import os
import re
import sys
import urllib.parse

MD_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
MD_HTML_LINK = re.compile(r"""<(?:a|img)\s[^>]*?(?:href|src)\s*=\s*["']([^"']+)["']""", re.I)
FENCE = re.compile(r"^(```|~~~)")


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src"):
                self.links.append(value)
            if name == "id" or (tag == "a" and name == "name"):
                self.ids.add(value)


def markdown_links(path):
    links, fenced = [], False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line.lstrip()):
                fenced = not fenced
                continue
            if fenced:
                continue
            line = re.sub(r"`[^`]*`", "", line)
            links += MD_LINK.findall(line) + MD_HTML_LINK.findall(line)
    return links


_parsed = {}


def parse_html(path):
    if path not in _parsed:
        parser = Links()
        with open(path, encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        _parsed[path] = parser
    return _parsed[path]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    top = os.path.abspath(sys.argv[1])
    broken, checked = [], 0
    for folder, _, files in os.walk(top):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.endswith(".md"):
                links = markdown_links(path)
            elif name.endswith((".html", ".htm")):
                links = parse_html(path).links
            else:
                continue
            for link in links:
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or parts.netloc or link.startswith("//"):
                    continue
                checked += 1
                target = path if not parts.path else os.path.normpath(
                    os.path.join(folder, urllib.parse.unquote(parts.path)))
                where = os.path.relpath(path, top)
                if not os.path.exists(target):
                    broken.append(f"{where}: {link}: no {os.path.relpath(target, top)}")
                elif parts.fragment and target.endswith((".html", ".htm")) \
                        and parts.fragment not in parse_html(target).ids:
                    broken.append(f"{where}: {link}: no id '{parts.fragment}' in {os.path.relpath(target, top)}")
    for line in broken:
        print(f"broken link: {line}")
    print(f"check-links.py: {checked} relative links below {top}, {len(broken)} broken")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
