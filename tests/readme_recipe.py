#!/usr/bin/env python3
"""Prints a recipe of the README: the ```sh block that follows the line
<!-- recipe: NAME -->, as it stands, so that a test runs the very lines a
reader copies.

    readme_recipe.py NAME [README]     (README: the README.md beside tests/)
"""
import os
import re
import sys

MARKER = re.compile(r"<!-- recipe: ([A-Za-z0-9_.-]+) -->")


class RecipeError(Exception):
    pass


def recipes(text):
    """{name: the block's text} of every marked block of `text`, in order."""
    found = {}
    lines = text.splitlines(keepends=True)
    for i, line in enumerate(lines):
        m = MARKER.fullmatch(line.strip())
        if not m:
            continue
        name = m.group(1)
        if name in found:
            raise RecipeError("recipe %s is marked twice (line %d)" % (name, i + 1))
        if i + 1 >= len(lines) or lines[i + 1].strip() != "```sh":
            raise RecipeError("line %d: the marker of recipe %s is not followed by a ```sh block" % (i + 1, name))
        end = next((j for j in range(i + 2, len(lines)) if lines[j].strip() == "```"), None)
        if end is None:
            raise RecipeError("line %d: the block of recipe %s has no end" % (i + 2, name))
        found[name] = "".join(lines[i + 2:end])
    return found


def recipe(name, readme=None):
    readme = readme or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        found = recipes(f.read())
    if name not in found:
        raise RecipeError("%s has no recipe %s (it has: %s)" % (readme, name, ", ".join(found) or "none"))
    return found[name]


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: readme_recipe.py NAME [README]\n")
        return 2
    try:
        sys.stdout.write(recipe(argv[1], argv[2] if len(argv) == 3 else None))
    except (RecipeError, OSError) as e:
        sys.stderr.write("readme_recipe: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
