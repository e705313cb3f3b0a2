#!/usr/bin/env python3
"""Links the component's type library to the host's component library.

widl can only let a coclass name interfaces that the library itself
describes. The component's IDL therefore declares IKernelInformation and
IDDDataModel as empty local interfaces; this step rewrites the library (MSFT
format) so that the two coclasses refer to those interfaces in KVXHartComps
("KVXHartComps.dll", 5E86A626-92F9-11D4-80F3-00E0291221F9, version 0.24), as
the host's component library defines them, and drops the local
declarations. What remains: four type descriptions, and two referenced
libraries (stdole2.tlb for IDispatch, KVXHartComps.dll). The compiler's
time stamp (the library's custom data) is dropped, so that every build
writes the same library.

Usage: link_typelib.py WIDL_TLB OUTPUT_TLB
"""
import struct
import sys
import uuid

HOST_INTERFACES = ("IKernelInformation", "IDDDataModel")
HOST_LIBRARY_FILE = b"KVXHartComps.dll"
HOST_LIBRARY_GUID = uuid.UUID("5E86A626-92F9-11D4-80F3-00E0291221F9")
HOST_LIBRARY_VERSION = (0, 24)

TYPEINFO_SIZE = 0x64
HEADER_SIZE = 0x54
SEGMENTS = 15
(SEG_TYPEINFO, SEG_IMPINFO, SEG_IMPFILES, SEG_REFTAB, SEG_GUIDHASH, SEG_GUID, SEG_NAMEHASH, SEG_NAME) = range(8)
SEG_CUSTDATA, SEG_CDGUIDS = 11, 12
TKIND_INTERFACE = 3
IMPINFO_OFFSET_IS_GUID = 0x00010000


def fail(message):
    sys.exit("link_typelib: " + message)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    header = list(struct.unpack_from("<21i", data, 0))
    if header[0] != 0x5446534D:
        fail("not an MSFT type library")
    varflags, count = header[5], header[8]
    offsets_at = HEADER_SIZE + (4 if varflags & 0x100 else 0)
    extra_header = data[HEADER_SIZE:offsets_at]
    segdir_at = offsets_at + 4 * count
    segdir = [list(struct.unpack_from("<4i", data, segdir_at + 16 * i)) for i in range(SEGMENTS)]
    seg = {}
    for i, (off, length, _, _) in enumerate(segdir):
        seg[i] = bytearray(data[off:off + length]) if off >= 0 else bytearray()

    # Names of the type descriptions.
    def name_at(offset):
        names = seg[SEG_NAME]
        length = names[offset + 8]
        return names[offset + 12:offset + 12 + length].decode("ascii")

    typeinfos = [bytearray(seg[SEG_TYPEINFO][i * TYPEINFO_SIZE:(i + 1) * TYPEINFO_SIZE]) for i in range(count)]
    names = [name_at(struct.unpack_from("<i", t, 0x34)[0]) for t in typeinfos]
    stubs = {n: i for i, n in enumerate(names) if n in HOST_INTERFACES}
    if sorted(stubs) != sorted(HOST_INTERFACES):
        fail("the library does not declare %s" % ", ".join(HOST_INTERFACES))
    kept = [i for i in range(count) if i not in stubs.values()]
    href_map = {i * TYPEINFO_SIZE: k * TYPEINFO_SIZE for k, i in enumerate(kept)}

    # The host library: its identity in the guid table, hashed as the
    # format hashes guids, and its import file entry.
    guids = seg[SEG_GUID]
    lib_guid_at = len(guids)
    hash_key = 0
    for (half,) in struct.iter_unpack("<h", HOST_LIBRARY_GUID.bytes_le):
        hash_key ^= half
    hash_key &= 0x1F
    buckets = seg[SEG_GUIDHASH]
    previous = struct.unpack_from("<i", buckets, 4 * hash_key)[0]
    guids += HOST_LIBRARY_GUID.bytes_le + struct.pack("<ii", 2, previous)
    struct.pack_into("<i", buckets, 4 * hash_key, lib_guid_at)

    files = seg[SEG_IMPFILES]
    file_at = len(files)
    entry = struct.pack("<iiHHH", lib_guid_at, 0, HOST_LIBRARY_VERSION[0], HOST_LIBRARY_VERSION[1],
                        (len(HOST_LIBRARY_FILE) << 2) | 1) + HOST_LIBRARY_FILE
    entry += b"W" * (-len(entry) % 4)
    files += entry

    # One import record per host interface, named by its guid.
    imports = seg[SEG_IMPINFO]
    for name in HOST_INTERFACES:
        stub = typeinfos[stubs[name]]
        guid_at = struct.unpack_from("<i", stub, 0x2C)[0]
        import_at = len(imports)
        imports += struct.pack("<iii", (TKIND_INTERFACE << 24) | IMPINFO_OFFSET_IS_GUID, file_at, guid_at)
        href_map[stubs[name] * TYPEINFO_SIZE] = import_at | 1
        struct.pack_into("<i", guids, guid_at + 16, import_at | 1)
    header[20] += len(HOST_INTERFACES)  # import records

    # Every reference to a local type description follows the move.
    refs = seg[SEG_REFTAB]
    for at in range(0, len(refs), 16):
        reftype = struct.unpack_from("<i", refs, at)[0]
        if reftype in href_map:
            struct.pack_into("<i", refs, at, href_map[reftype])
    for t in typeinfos:
        guid_at = struct.unpack_from("<i", t, 0x2C)[0]
        if guid_at >= 0:
            href = struct.unpack_from("<i", guids, guid_at + 16)[0]
            if href in href_map and not href & 1:
                struct.pack_into("<i", guids, guid_at + 16, href_map[href])
    name_table = seg[SEG_NAME]
    at = 0
    while at < len(name_table):
        href, _, length = struct.unpack_from("<iii", name_table, at)
        if href in href_map and not href & 1:
            new = href_map[href]
            struct.pack_into("<i", name_table, at, new if not new & 1 else -1)
        at += 12 + ((length & 0xFF) + 3) // 4 * 4

    # The library's only custom data is the compiler's note of when it ran;
    # without it the library is the same on every build.
    header[16] = -1
    for i in (SEG_CUSTDATA, SEG_CDGUIDS):
        segdir[i][0], segdir[i][1] = -1, 0
        seg[i] = bytearray()

    seg[SEG_TYPEINFO] = bytearray(b"".join(typeinfos[i] for i in kept))
    header[8] = len(kept)

    # Lay the file out again: header, type description offsets, segment
    # directory, the segments in their former order.
    order = sorted((off, i) for i, (off, _, _, _) in enumerate(segdir) if off >= 0)
    at = offsets_at + 4 * len(kept) + 16 * SEGMENTS
    for _, i in order:
        segdir[i][0] = at
        segdir[i][1] = len(seg[i])
        at += len(seg[i])
    end = at
    # Type descriptions without members point past the file.
    for k in range(len(kept)):
        struct.pack_into("<i", seg[SEG_TYPEINFO], k * TYPEINFO_SIZE + 4, end)
    out = bytearray(struct.pack("<21i", *header)) + extra_header
    out += b"".join(struct.pack("<i", k * TYPEINFO_SIZE) for k in range(len(kept)))
    out += b"".join(struct.pack("<4i", *s) for s in segdir)
    for _, i in order:
        out += seg[i]
    assert len(out) == end
    open(dst, "wb").write(bytes(out))


if __name__ == "__main__":
    main()
