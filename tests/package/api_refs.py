#!/usr/bin/env python3
"""Writes a C++ program that references every public function and value of
the public headers, read from Doxygen's XML of them (GENERATE_XML): every
free function, every member function (static or not), constructor and
destructor of every class, and every variable at namespace scope (the shared
error values among them) or static in a class. Templates are left out: they
live in the headers.

Linked against the installed shared library alone, the program fails to link
when any of them is declared but not exported (a definition without the
export mark stays hidden); run, it prints what it referenced.

    api_refs.py XML_DIR OUT.cpp
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

KEYWORDS = re.compile(r"\b(static|virtual|inline|explicit|constexpr|consteval|friend|extern)\b|\[\[[^\]]*\]\]")


def load(xml_dir):
    """Every compound's root element, and each id's qualified name."""
    index = ET.parse(xml_dir / "index.xml").getroot()
    compounds = []
    names = {}
    for entry in index.findall("compound"):
        root = ET.parse(xml_dir / (entry.get("refid") + ".xml")).getroot().find("compounddef")
        compounds.append(root)
        names[root.get("id")] = root.findtext("compoundname")
        for member in root.iter("memberdef"):
            qualified = member.findtext("qualifiedname")
            if qualified:
                names[member.get("id")] = qualified
    return compounds, names


def text(element, names):
    """The text of a type, each name Doxygen linked spelled in full from the
    global namespace, so that it means the same wherever the code stands."""
    if element is None:
        return ""
    out = [element.text or ""]
    for child in element:
        if child.tag == "ref" and child.get("refid") in names:
            out.append("::" + names[child.get("refid")])
        else:
            out.append(text(child, names))
        out.append(child.tail or "")
    return " ".join(KEYWORDS.sub(" ", "".join(out)).split())


def qualifiers(argsstring):
    """const, & and && after a member function's parameter list."""
    tail = argsstring[argsstring.rfind(")") + 1:]
    tail = re.sub(r"=\s*(0|default|delete)|\boverride\b|\bfinal\b|\bnoexcept(\([^)]*\))?", " ", tail)
    return " ".join(tail.split())


def namespace_of(qualified, namespaces):
    """The innermost namespace that holds a class, nested or not."""
    while "::" in qualified:
        qualified = qualified.rsplit("::", 1)[0]
        if qualified in namespaces:
            return qualified
    return ""


def collect(compounds, names):
    """(namespace, C++ statement, what) for every reference to make."""
    refs = []
    seen_files = []
    overloads = {}
    members = []
    namespaces = {c.findtext("compoundname") for c in compounds if c.get("kind") == "namespace"}
    for compound in compounds:
        kind = compound.get("kind")
        if kind == "file":
            if compound.findtext("compoundname").endswith(".h"):  # not the reference's own pages
                seen_files.append(compound.findtext("compoundname"))
            continue
        if kind not in ("namespace", "class", "struct") or compound.find("templateparamlist") is not None:
            continue
        if compound.get("prot", "public") != "public":
            continue
        scope = compound.findtext("compoundname")
        is_class = kind != "namespace"
        for member in compound.iter("memberdef"):
            if member.get("prot") != "public":
                continue
            # A template is not referenced, but it makes the name an overload
            # set all the same: the others then need their type spelt.
            if member.get("kind") == "function":
                key = (scope, member.findtext("name"))
                overloads[key] = overloads.get(key, 0) + 1
            if member.find("templateparamlist") is None:
                members.append((compound, scope, is_class, member))
    for compound, scope, is_class, member in members:
        kind = member.get("kind")
        name = member.findtext("name")
        full = "::" + scope + "::" + name
        home = scope if not is_class else namespace_of(scope, namespaces)
        args = member.findtext("argsstring") or ""
        if kind == "variable":
            if is_class and member.get("static") != "yes":
                continue
            refs.append((home, f"api_refs::Keep(&{full});", "value", full[2:]))
            continue
        if kind != "function" or re.search(r"=\s*delete\s*$", args):
            continue
        params = [text(p.find("type"), names) for p in member.findall("param")]
        params = [p for p in params if p != "void"]
        if is_class and name == scope.rsplit("::", 1)[-1]:
            types = ", ".join(["::" + scope] + params)
            refs.append((home, f"api_refs::Keep(&api_refs::Make<{types}>);", "function", f"{full[2:]}({', '.join(params)})"))
            continue
        if is_class and name.startswith("~"):
            refs.append((home, f"api_refs::Keep(&api_refs::Destroy<::{scope}>);", "function", full[2:] + "()"))
            continue
        what = f"{full[2:]}({', '.join(params)})"
        # An operator may have company that the headers do not declare (the
        # implicit copy and move assignments): its type is always spelt.
        conversion = re.match(r"operator\s+[A-Za-z_]", name)
        if overloads[(scope, name)] == 1 and (conversion or not name.startswith("operator")):
            refs.append((home, f"api_refs::Keep(&{full});", "function", what))
            continue
        result = text(member.find("type"), names)
        if is_class and member.get("static") != "yes":
            pointer = f"{result} (::{scope}::*)({', '.join(params)}) {qualifiers(args)}"
        else:
            pointer = f"{result} (*)({', '.join(params)})"
        refs.append((home, f"api_refs::Keep(static_cast<{pointer}>(&{full}));", "function", what))
    return refs, sorted(seen_files)


PROLOGUE = """\
// Generated by tests/package/api_refs.py from Doxygen's XML of the public
// headers: every public function and value, referenced so that the program
// links only when the shared library exports each of them.
{includes}
#include <cstdio>
#include <new>
#include <type_traits>
#include <utility>

namespace api_refs {{

int functions = 0;
int values = 0;

// Keeps the address, so that the reference stays in the program.
template <class P>
void Keep(P p) {{
  P volatile sink = p;
  (void)sink;
  if constexpr (std::is_member_pointer_v<P> || std::is_function_v<std::remove_pointer_t<P>>) {{
    ++functions;
  }} else {{
    ++values;
  }}
}}

// Calls a constructor (and the destructor) of a class that can be made.
template <class T, class... A>
void Make(A&&... a) {{
  if constexpr (!std::is_abstract_v<T>) {{
    alignas(T) unsigned char storage[sizeof(T)];
    T* p = ::new (static_cast<void*>(storage)) T(std::forward<A>(a)...);
    p->T::~T();
  }}
}}

// Calls the destructor itself, not through the virtual table.
template <class T>
void Destroy(T* p) {{
  p->T::~T();
}}

}}  // namespace api_refs
"""


def main():
    xml_dir, out = Path(sys.argv[1]), Path(sys.argv[2])
    compounds, names = load(xml_dir)
    refs, files = collect(compounds, names)
    if not refs or not files:
        sys.exit(f"api_refs: nothing public found in {xml_dir}")
    code = [PROLOGUE.format(includes="\n".join(f"#include <{f if '/' in f else 'quarrix/' + f}>" for f in files))]
    blocks = {}
    for home, statement, _, what in refs:
        blocks.setdefault(home, []).append(f"  {statement}  // {what}")
    calls = []
    for i, (home, statements) in enumerate(sorted(blocks.items())):
        function = f"ApiRefs{i}"
        code.append(f"namespace {home} {{\nvoid {function}();\nvoid {function}() {{\n" + "\n".join(statements) +
                    f"\n}}\n}}  // namespace {home}\n")
        calls.append(f"  ::{home}::{function}();")
    code.append("int main() {\n" + "\n".join(calls) + "\n"
                f'  std::printf("%d functions and %d values of {len(files)} headers\\n", api_refs::functions, api_refs::values);\n'
                "  return api_refs::functions > 0 && api_refs::values > 0 ? 0 : 1;\n}\n")
    out.write_text("\n".join(code))


if __name__ == "__main__":
    main()
