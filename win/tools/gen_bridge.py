#!/usr/bin/env python3
"""Generates the COM side of the host boundary from the component's own
declarations, so that the two can never drift apart.

Reads src/host/host.hpp and src/host/data_model.hpp (the host classes and the
two interfaces the component implements, members in interface order),
src/host/classes.def and src/host/class_ids.hpp (interface identities) and
win/idl/host_classes.tsv (class identities and the library of each class),
and writes:

  KVXHartTypes.idl   the host's item classes and lists (dual interfaces,
                     automation types, one creatable coclass per class)
  KVXHartComps.idl   kernel, component model, method context and the two
                     interfaces the component implements
  hart_bridge.hpp    for every interface: an adapter (the component's C++
  hart_bridge.cpp    interface over a COM object) and a wrapper (a COM object
                     over a C++ object), plus the class table

Usage: gen_bridge.py SOURCE_DIR OUTPUT_DIR
"""
import os
import re
import sys

SRC = sys.argv[1]
OUT = sys.argv[2]

TYPES_LIB = ("KVXHartTypes", "016E9347-5C94-11D4-80BA-00E0291221F9", "0.20")
COMPS_LIB = ("KVXHartComps", "5E86A626-92F9-11D4-80F3-00E0291221F9", "0.24")
SECOND_CONTEXT = "_DDLMethodContext2"  # the method context's second interface


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", text)


# ---------------------------------------------------------------------------
# Parsing

ids = {}
for m in re.finditer(r'inline constexpr std::string_view (\w+) = "([0-9A-F-]+)";',
                     read(os.path.join(SRC, "src/host/class_ids.hpp")) +
                     read(os.path.join(SRC, "src/host/data_model.hpp"))):
    ids[m.group(1)] = m.group(2)
for m in re.finditer(r'^KVX_HOST_(?:CREATED|GIVEN)_CLASS\((\w+), \w+, "([0-9A-F-]+)"\)$',
                     read(os.path.join(SRC, "src/host/classes.def")), re.M):
    ids[m.group(1)] = m.group(2)

clsids = {}
libraries = {}
for line in read(os.path.join(SRC, "win/idl/host_classes.tsv")).splitlines():
    if not line or line.startswith("#"):
        continue
    name, lib, clsid = line.split("\t")
    clsids[name] = clsid
    libraries[name] = lib


class Param:
    def __init__(self, kind, target, name):
        self.kind = kind        # text, i4, i2, bool, variant, variant_io, obj, obj_io, bool_io
        self.target = target    # host class for obj kinds
        self.name = name        # C++ name
        self.byref = False      # passed by reference at the COM boundary


class Method:
    def __init__(self, name, ret, ret_target, params):
        self.name = name
        self.ret = ret          # void, text, i4, i2, bool, variant, obj, picture
        self.ret_target = ret_target
        self.params = params
        self.propget = False


class Itf:
    def __init__(self, cls, iid, methods):
        self.cls = cls
        self.iid = iid
        self.methods = methods

    @property
    def com(self):
        if self.cls in ("IKernelInformation", "IDDDataModel"):
            return self.cls
        return "_" + self.cls


ALIASES = {"Kernel": "DDLKernel", "Model": "DDLComponentModel", "List": "DDLItemRefList"}


def parse_type(t):
    t = t.strip().replace("host::", "")
    m = re.fullmatch(r"(const )?Ref<(\w+)>(&?)", t)
    if m:
        target = m.group(2)
        if m.group(1) or not m.group(3):
            return ("obj", target)
        return ("obj_io", target)
    m = re.fullmatch(r"const (Kernel|Model|List)&", t)
    if m:
        return ("obj", ALIASES[m.group(1)])
    simple = {
        "const Text&": "text", "Text": "text", "std::int32_t": "i4", "std::int16_t": "i2", "bool": "bool",
        "const Variant&": "variant", "Variant&": "variant_io", "bool&": "bool_io", "void": "void",
        "Variant": "variant",
    }
    if t in simple:
        return (simple[t], None)
    raise SystemExit("gen_bridge: unsupported type '%s'" % t)


def parse_classes(text):
    text = strip_comments(text)
    result = []
    for m in re.finditer(r"class (\w+) : public (?:virtual )?HostObject \{(.*?)\n\};", text, re.S):
        cls, body = m.group(1), m.group(2)
        if cls == "IPicture":
            continue
        methods = []
        for d in re.finditer(r"virtual ([\w:<>&, ]+?)\s+(\w+)\(([^)]*)\)\s*=\s*0;", re.sub(r"\s+", " ", body)):
            ret_t, name, args = d.group(1), d.group(2), d.group(3).strip()
            if name == "QueryInterface":
                continue
            if ret_t.replace("host::", "") == "Ref<IPicture>":
                ret, ret_target = "picture", None
            else:
                ret, ret_target = parse_type(ret_t)
            params = []
            if args:
                for a in args.split(","):
                    a = a.strip()
                    pm = re.fullmatch(r"(.+?)\s*(\w+)", a)
                    kind, target = parse_type(pm.group(1))
                    params.append(Param(kind, target, pm.group(2)))
            methods.append(Method(name, ret, ret_target, params))
        idm = re.search(r"kClassId = ids::(\w+);", body)
        iid = ids[idm.group(1)] if idm else ids[cls]
        result.append(Itf(cls, iid, methods))
    return result


classes = parse_classes(read(os.path.join(SRC, "src/host/host.hpp")))
served = parse_classes(read(os.path.join(SRC, "src/host/data_model.hpp")))
by_name = {c.cls: c for c in classes + served}

# What the host interfaces pass by reference (the rest passes by value):
# the item reference's SetItem takes name and kind by reference, and the data
# model receives Name by reference.
for m in by_name["DDLItemRef"].methods:
    if m.name == "SetItem":
        for p in m.params:
            p.byref = True
for m in by_name["IDDDataModel"].methods:
    for p in m.params:
        if p.name == "name":
            p.byref = True
# Every member of IKernelInformation except GetExtMenuDescription is a
# read-only property.
for m in by_name["IKernelInformation"].methods:
    m.propget = m.name != "GetExtMenuDescription"

for c in classes:
    if c.cls not in clsids:
        raise SystemExit("gen_bridge: no class identity for " + c.cls)

# ---------------------------------------------------------------------------
# IDL

TYPE_NAMES = set(by_name) | {"_" + c for c in by_name}


# Parameter names as the host's interfaces spell them, where the component's
# C++ names are shorter.
PARAM_NAMES = {"model": "ComponentModel", "commands": "CommandList", "relations": "RelationList",
               "applicationId": "ApplicationID", "menuId": "MenuId"}


def idl_name(name):
    name = PARAM_NAMES.get(name, name)
    n = name[0].upper() + name[1:]
    return n + "_" if n in TYPE_NAMES else n


def com_itf(target):
    return by_name[target].com


def idl_param(p):
    base = {"text": "BSTR", "i4": "long", "i2": "short", "bool": "VARIANT_BOOL", "variant": "VARIANT",
            "variant_io": "VARIANT*", "bool_io": "VARIANT_BOOL*"}.get(p.kind)
    if p.kind == "obj":
        return "[in] %s* %s" % (com_itf(p.target), idl_name(p.name))
    if p.kind == "obj_io":
        return "[in, out] %s** %s" % (com_itf(p.target), idl_name(p.name))
    if p.kind in ("variant_io", "bool_io"):
        return "[in, out] %s %s" % (base, idl_name(p.name))
    if p.byref:
        return "[in, out] %s* %s" % (base, idl_name(p.name))
    return "[in] %s %s" % (base, idl_name(p.name))


def idl_ret(m):
    t = {"text": "BSTR*", "i4": "long*", "i2": "short*", "bool": "VARIANT_BOOL*", "variant": "VARIANT*",
         "picture": "IPictureDisp**"}.get(m.ret)
    if m.ret == "obj":
        t = com_itf(m.ret_target) + "**"
    return None if m.ret == "void" else "[out, retval] %s Result" % t


def idl_interface(c):
    lines = ["    [", "        uuid(%s)," % c.iid, "        dual, oleautomation, nonextensible",
             "    ]", "    interface %s : IDispatch {" % c.com]
    for i, m in enumerate(c.methods, 1):
        args = [idl_param(p) for p in m.params]
        r = idl_ret(m)
        if r:
            args.append(r)
        attrs = "[id(%d)%s] " % (i, ", propget" if m.propget else "")
        lines.append("        %sHRESULT %s(%s);" % (attrs, m.name, ", ".join(args)))
    lines.append("    };")
    return "\n".join(lines)


def idl_library(lib, members, imports, importlibs, extra=""):
    name, libid, version = lib
    out = ["// Generated by win/tools/gen_bridge.py from src/host: do not edit.", ""]
    out += ['import "%s";' % i for i in imports]
    out.append("")
    out += ["interface %s;" % by_name[c].com for c in by_name]
    out.append("interface %s;" % SECOND_CONTEXT)
    out.append("")
    out += ["[", "    uuid(%s)," % libid, "    version(%s)" % version, "]", "library %s {" % name]
    out += ['    importlib("%s");' % i for i in importlibs]
    out.append("")
    for c in members:
        out.append(idl_interface(by_name[c]))
        out.append("")
    out.append(extra)
    for c in members:
        if c in clsids:
            out += ["    [uuid(%s)]" % clsids[c], "    coclass %s {" % c,
                    "        [default] interface %s;" % by_name[c].com, "    };", ""]
    out.append("};")
    return "\n".join(out) + "\n"


types_members = [c.cls for c in classes if libraries[c.cls] == "KVXHartTypes"]
comps_members = [c.cls for c in classes if libraries[c.cls] == "KVXHartComps"] + [c.cls for c in served]
second_iid = ids["DDLMethodContextSecond"]
second_decl = "\n".join([
    "    // A second interface that every method context answers to; a method",
    "    // body acquires it and calls nothing on it.",
    "    [", "        uuid(%s)," % second_iid, "        dual, oleautomation, nonextensible", "    ]",
    "    interface %s : IDispatch {" % SECOND_CONTEXT, "    };", ""])

os.makedirs(OUT, exist_ok=True)


def write(name, text):
    path = os.path.join(OUT, name)
    if os.path.exists(path) and read(path) == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


write("KVXHartTypes.idl", idl_library(TYPES_LIB, types_members, ["oaidl.idl", "ocidl.idl"], ["stdole2.tlb"]))
write("KVXHartComps.idl", idl_library(COMPS_LIB, comps_members, ["oaidl.idl", "ocidl.idl", "KVXHartTypes.idl"],
                                      ["stdole2.tlb", "KVXHartTypes.dll"], second_decl))

# ---------------------------------------------------------------------------
# C++: adapters (C++ over COM) and wrappers (COM over C++)

all_itfs = [by_name[c] for c in types_members + comps_members]


def com_name(m):
    return ("get_" if m.propget else "") + m.name


def cpp_type(p):
    return {"text": "const host::Text&", "i4": "std::int32_t", "i2": "std::int16_t", "bool": "bool",
            "variant": "const host::Variant&", "variant_io": "host::Variant&", "bool_io": "bool&"}.get(p.kind) or (
        "const host::Ref<host::%s>&" % p.target if p.kind == "obj" else "host::Ref<host::%s>&" % p.target)


def cpp_ret(m):
    return {"void": "void", "text": "host::Text", "i4": "std::int32_t", "i2": "std::int16_t", "bool": "bool",
            "variant": "host::Variant", "picture": "host::Ref<host::IPicture>"}.get(m.ret) or (
        "host::Ref<host::%s>" % m.ret_target)


def adapter_method(c, m):
    pre, args, post = [], [], []
    for i, p in enumerate(m.params):
        a = "a%d" % i
        if p.kind == "text":
            pre.append("Bstr %s(%s);" % (a, p.name))
            args.append("%s.ref()" % a if p.byref else "%s.get()" % a)
        elif p.kind in ("i4", "i2"):
            ct = "long" if p.kind == "i4" else "short"
            if p.byref:
                pre.append("%s %s = %s;" % (ct, a, p.name))
                args.append("&" + a)
            else:
                args.append("static_cast<%s>(%s)" % (ct, p.name))
        elif p.kind == "bool":
            args.append("ToVariantBool(%s)" % p.name)
        elif p.kind == "variant":
            pre.append("VariantArg %s(%s);" % (a, p.name))
            args.append("*%s.get()" % a)
        elif p.kind == "variant_io":
            pre.append("VariantArg %s(%s);" % (a, p.name))
            args.append("%s.get()" % a)
            post.append("%s = FromVariant(*%s.get());" % (p.name, a))
        elif p.kind == "bool_io":
            pre.append("VARIANT_BOOL %s = ToVariantBool(%s);" % (a, p.name))
            args.append("&" + a)
            post.append("%s = %s != VARIANT_FALSE;" % (p.name, a))
        elif p.kind == "obj":
            pre.append("auto %s = ToCom<host::%s>(%s);" % (a, p.target, p.name))
            args.append("%s.get()" % a)
        elif p.kind == "obj_io":
            pre.append("auto %s = ToCom<host::%s>(%s);" % (a, p.target, p.name))
            args.append("%s.ref()" % a)
            post.append("%s = FromCom<host::%s>(%s.get());" % (p.name, p.target, a))
    ret = None
    if m.ret == "text":
        pre.append("Bstr r;")
        args.append("r.ref()")
        ret = "r.take()"
    elif m.ret in ("i4", "i2"):
        pre.append("%s r = 0;" % ("long" if m.ret == "i4" else "short"))
        args.append("&r")
        ret = "r"
    elif m.ret == "bool":
        pre.append("VARIANT_BOOL r = VARIANT_FALSE;")
        args.append("&r")
        ret = "r != VARIANT_FALSE"
    elif m.ret == "variant":
        pre.append("VariantArg r;")
        args.append("r.get()")
        ret = "FromVariant(*r.get())"
    elif m.ret == "obj":
        pre.append("ComPtr<%s> r;" % com_itf(m.ret_target))
        args.append("r.ref()")
        ret = "FromCom<host::%s>(r.get())" % m.ret_target
    elif m.ret == "picture":
        pre.append("ComPtr<IPictureDisp> r;")
        args.append("r.ref()")
        ret = "PictureFromCom(r.get())"
    sig = ", ".join("%s %s" % (cpp_type(p), p.name) for p in m.params)
    body = ["    %s %s(%s) override {" % (cpp_ret(m), m.name, sig)]
    body += ["        " + s for s in pre]
    body.append('        Check(com()->%s(%s), u"%s.%s");' % (com_name(m), ", ".join(args), c.cls, m.name))
    body += ["        " + s for s in post]
    if ret:
        body.append("        return %s;" % ret)
    body.append("    }")
    return "\n".join(body)


def wrapper_method(c, m):
    sig, call_args, pre, post, checks = [], [], [], [], []
    for p in m.params:
        n = idl_name(p.name)
        if p.kind == "text":
            sig.append("BSTR%s %s" % ("*" if p.byref else "", n))
            if p.byref:
                checks.append(n)
            call_args.append("FromBstr(%s%s)" % ("*" if p.byref else "", n))
        elif p.kind in ("i4", "i2"):
            ct = "long" if p.kind == "i4" else "short"
            sig.append("%s%s %s" % (ct, "*" if p.byref else "", n))
            if p.byref:
                checks.append(n)
            call_args.append("static_cast<%s>(%s%s)" % (
                "std::int32_t" if p.kind == "i4" else "std::int16_t", "*" if p.byref else "", n))
        elif p.kind == "bool":
            sig.append("VARIANT_BOOL %s" % n)
            call_args.append("%s != VARIANT_FALSE" % n)
        elif p.kind == "variant":
            sig.append("VARIANT %s" % n)
            call_args.append("FromVariant(%s)" % n)
        elif p.kind == "variant_io":
            sig.append("VARIANT* %s" % n)
            checks.append(n)
            pre.append("host::Variant v%s = FromVariant(*%s);" % (n, n))
            call_args.append("v" + n)
            post.append("SetVariant(%s, v%s);" % (n, n))
        elif p.kind == "bool_io":
            sig.append("VARIANT_BOOL* %s" % n)
            checks.append(n)
            pre.append("bool v%s = *%s != VARIANT_FALSE;" % (n, n))
            call_args.append("v" + n)
            post.append("*%s = ToVariantBool(v%s);" % (n, n))
        elif p.kind == "obj":
            sig.append("%s* %s" % (com_itf(p.target), n))
            call_args.append("FromCom<host::%s>(%s)" % (p.target, n))
        elif p.kind == "obj_io":
            sig.append("%s** %s" % (com_itf(p.target), n))
            checks.append(n)
            pre.append("host::Ref<host::%s> v%s = FromCom<host::%s>(*%s);" % (p.target, n, p.target, n))
            call_args.append("v" + n)
            post.append("Replace(%s, ToCom<host::%s>(v%s));" % (n, p.target, n))
    call = "object().%s(%s)" % (m.name, ", ".join(call_args))
    if m.ret != "void":
        rt = {"text": "BSTR*", "i4": "long*", "i2": "short*", "bool": "VARIANT_BOOL*", "variant": "VARIANT*",
              "picture": "IPictureDisp**"}.get(m.ret) or com_itf(m.ret_target) + "**"
        sig.append("%s Result" % rt)
        checks.append("Result")
        conv = {"text": "ToBstr(%s)", "i4": "static_cast<long>(%s)", "i2": "static_cast<short>(%s)",
                "bool": "ToVariantBool(%s)"}.get(m.ret)
        if m.ret == "variant":
            post.append("SetVariant(Result, result);")
            call = "host::Variant result = " + call
        elif m.ret == "obj":
            post.append("*Result = ToCom<host::%s>(result).detach();" % m.ret_target)
            call = "auto result = " + call
        elif m.ret == "picture":
            post.append("*Result = PictureToCom(result).detach();")
            call = "auto result = " + call
        else:
            post.append("*Result = %s;" % (conv % "result"))
            call = "auto result = " + call
    lines = ["    HRESULT STDMETHODCALLTYPE %s(%s) override {" % (com_name(m), ", ".join(sig))]
    if checks:
        lines.append("        if (%s) return E_POINTER;" % " || ".join("!" + x for x in checks))
    if m.ret in ("obj", "picture"):
        lines.append("        *Result = nullptr;")
    elif m.ret == "text":
        lines.append("        *Result = nullptr;")
    elif m.ret == "variant":
        lines.append("        VariantInit(Result);")
    lines.append("        return Guard([&] {")
    lines += ["            " + s for s in pre]
    lines.append("            %s;" % call)
    lines += ["            " + s for s in post]
    lines.append('        }, u"%s.%s");' % (c.cls, m.name))
    lines.append("    }")
    return "\n".join(lines)


SERVED = ("IKernelInformation", "IDDDataModel")


def wrapper_class(c):
    out = ["class %sWrapper : public ComWrapper<::%s, host::%s> {" % (c.cls, c.com, c.cls), "public:",
           "    using ComWrapper::ComWrapper;"]
    for m in c.methods:
        out.append(wrapper_method(c, m))
    out += ["};", ""]
    return out


hpp = ["// Generated by win/tools/gen_bridge.py from src/host: do not edit.",
       "#pragma once", "", '#include "adapters/com_support.hpp"', "", "namespace kvx::win {", ""]
for c in all_itfs:
    hpp.append("template <> struct Bridge<host::%s> {" % c.cls)
    hpp.append("    using Com = ::%s;" % c.com)
    hpp.append("    static host::Ref<host::%s> Adapt(ComPtr<::%s> com);" % (c.cls, c.com))
    hpp.append("    static ComPtr<::%s> Wrap(const host::Ref<host::%s>& object);" % (c.com, c.cls))
    hpp.append("};")
hpp += ["", "// COM objects over the component's own two classes; the server derives",
        "// from these to add what only it knows (icons from its resources, its",
        "// type library)."]
for c in SERVED:
    hpp.extend(wrapper_class(by_name[c]))
hpp += ["", "// The host classes: name, interface and class identities, in declaration order.",
        "struct HostClass {",
        "    std::string_view name;",
        "    std::string_view interfaceId;",
        "    std::string_view classId;",
        "    const IID* iid;",
        "    const CLSID* clsid;",
        "    host::Ref<host::HostObject> (*adapt)(IUnknown* com);  // nothing when com lacks the interface",
        "    IUnknown* (*wrap)(const host::Ref<host::HostObject>& object);  // nothing when object is no such class",
        "};",
        "const std::vector<HostClass>& HostClasses();",
        "// Every interface of the host libraries (class interfaces, the method",
        "// context's second interface, IKernelInformation, IDDDataModel).",
        "bool IsHostInterface(REFIID iid);",
        "// A COM object for an object of any host class (the first class it is).",
        "IUnknown* WrapAny(const host::Ref<host::HostObject>& object);",
        "// An adapter of the class whose interface is iid, else a plain one.",
        "host::Ref<host::HostObject> AdaptFor(REFIID iid, IUnknown* com);",
        "// The wrapper answering to iid for an object that answered to it.",
        "IUnknown* WrapFor(REFIID iid, const host::Ref<host::HostObject>& object);",
        "", "}  // namespace kvx::win", ""]
write("hart_bridge.hpp", "\n".join(hpp))

cpp = ["// Generated by win/tools/gen_bridge.py from src/host: do not edit.",
       '#include "hart_bridge.hpp"', "", "namespace kvx::win {", "", "namespace {", ""]
for c in all_itfs:
    cpp.append("class %sAdapter final : public host::%s, public ComAdapter<::%s> {" % (c.cls, c.cls, c.com))
    cpp.append("public:")
    cpp.append("    using ComAdapter::ComAdapter;")
    cpp.append("    host::Ref<host::HostObject> QueryInterface(std::string_view iid) override { return Query(iid); }")
    for m in c.methods:
        cpp.append(adapter_method(c, m))
    cpp.append("};")
    cpp.append("")
    if c.cls not in SERVED:
        cpp.extend(wrapper_class(c))
cpp.append("class SecondContextWrapper final : public ComWrapper<::%s, host::HostObject> {" % SECOND_CONTEXT)
cpp.append("public:")
cpp.append("    using ComWrapper::ComWrapper;")
cpp.append("};")
cpp.append("")
cpp.append("}  // namespace")
cpp.append("")
for c in all_itfs:
    cpp.append("host::Ref<host::%s> Bridge<host::%s>::Adapt(ComPtr<::%s> com) {" % (c.cls, c.cls, c.com))
    cpp.append("    return std::make_shared<%sAdapter>(std::move(com));" % c.cls)
    cpp.append("}")
    cpp.append("ComPtr<::%s> Bridge<host::%s>::Wrap(const host::Ref<host::%s>& object) {" % (c.com, c.cls, c.cls))
    cpp.append("    return ComPtr<::%s>::Take(new %sWrapper(object));" % (c.com, c.cls))
    cpp.append("}")
cpp.append("")
cpp.append("namespace {")
cpp.append("template <class T>")
cpp.append("host::Ref<host::HostObject> AdaptAs(IUnknown* com) {")
cpp.append("    ComPtr<typename Bridge<T>::Com> typed;")
cpp.append("    if (FAILED(com->QueryInterface(__uuidof(typename Bridge<T>::Com), reinterpret_cast<void**>(typed.ref())))) return nullptr;")
cpp.append("    return Bridge<T>::Adapt(std::move(typed));")
cpp.append("}")
cpp.append("template <class T>")
cpp.append("IUnknown* WrapAs(const host::Ref<host::HostObject>& object) {")
cpp.append("    auto typed = std::dynamic_pointer_cast<T>(object);")
cpp.append("    if (!typed) return nullptr;")
cpp.append("    return Bridge<T>::Wrap(typed).detach();")
cpp.append("}")
cpp.append("}  // namespace")
cpp.append("")
cpp.append("const std::vector<HostClass>& HostClasses() {")
cpp.append("    static const std::vector<HostClass> classes{")
for c in classes:
    cpp.append('        {"%s", "%s", "%s", &__uuidof(::%s), &__uuidof(::%s), &AdaptAs<host::%s>, &WrapAs<host::%s>},' % (
        c.cls, c.iid, clsids[c.cls], c.com, c.cls, c.cls, c.cls))
cpp.append("    };")
cpp.append("    return classes;")
cpp.append("}")
cpp.append("")
cpp.append("bool IsHostInterface(REFIID iid) {")
for c in all_itfs:
    cpp.append("    if (IsEqualIID(iid, __uuidof(::%s))) return true;" % c.com)
cpp.append("    return IsEqualIID(iid, __uuidof(::%s));" % SECOND_CONTEXT)
cpp.append("}")
cpp.append("")
cpp.append("IUnknown* WrapAny(const host::Ref<host::HostObject>& object) {")
cpp.append("    if (!object) return nullptr;")
for c in all_itfs:
    cpp.append("    if (auto* w = WrapAs<host::%s>(object)) return w;" % c.cls)
cpp.append("    return WrapPlain(object);")
cpp.append("}")
cpp.append("")
cpp.append("host::Ref<host::HostObject> AdaptFor(REFIID iid, IUnknown* com) {")
for c in all_itfs:
    cpp.append("    if (IsEqualIID(iid, __uuidof(::%s))) return AdaptAs<host::%s>(com);" % (c.com, c.cls))
cpp.append("    return AdaptPlain(com);")
cpp.append("}")
cpp.append("")
cpp.append("IUnknown* WrapFor(REFIID iid, const host::Ref<host::HostObject>& object) {")
for c in all_itfs:
    cpp.append("    if (IsEqualIID(iid, __uuidof(::%s))) return WrapAs<host::%s>(object);" % (c.com, c.cls))
cpp.append("    if (IsEqualIID(iid, __uuidof(::%s))) return static_cast<::%s*>(new SecondContextWrapper(object));" % (SECOND_CONTEXT, SECOND_CONTEXT))
cpp.append("    return nullptr;")
cpp.append("}")
cpp.append("")
cpp.append("}  // namespace kvx::win")
cpp.append("")
write("hart_bridge.cpp", "\n".join(cpp))
