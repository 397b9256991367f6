#!/usr/bin/env python3
"""Writes the FileDescriptorSet of LiveKit's FFI messages from an unpacked wheel.

The `livekit` wheel ships no .proto files, but each livekit/rtc/_proto/*_pb2.py
passes its file's whole serialized FileDescriptorProto to AddSerializedFile as
one byte literal. This reads those literals without running the modules and
writes them as a FileDescriptorSet (field 1, repeated: tag 0x0A, the varint
length, the bytes), which protoc reads with --descriptor_set_in.

Usage: livekit_descriptors.py <unpacked wheel> <output .pb> <output list>
The list holds the .proto names, one a line, in dependency order.
Standard library only.
"""
import ast
import pathlib
import sys


def serialized_file(path):
    tree = ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
    found = []
    for node in ast.walk(tree):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "AddSerializedFile" and len(node.args) == 1):
            found.append(ast.literal_eval(node.args[0]))
    if len(found) != 1 or not isinstance(found[0], bytes):
        sys.exit(f"{path}: expected one AddSerializedFile(b'...') call, found {len(found)}")
    return found[0]


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def read_varint(data, pos):
    shift = result = 0
    while True:
        if pos >= len(data):
            raise ValueError("truncated varint")
        byte = data[pos]
        pos += 1
        result |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return result, pos
        shift += 7


def name_and_dependencies(descriptor):
    """Fields 1 (name) and 3 (dependency) of a FileDescriptorProto."""
    name, dependencies, pos = None, [], 0
    while pos < len(descriptor):
        key, pos = read_varint(descriptor, pos)
        field, wire_type = key >> 3, key & 7
        if wire_type == 0:
            _, pos = read_varint(descriptor, pos)
        elif wire_type == 1:
            pos += 8
        elif wire_type == 5:
            pos += 4
        elif wire_type == 2:
            length, pos = read_varint(descriptor, pos)
            value = descriptor[pos:pos + length]
            pos += length
            if field == 1:
                name = value.decode("utf-8")
            elif field == 3:
                dependencies.append(value.decode("utf-8"))
        else:
            raise ValueError(f"unexpected wire type {wire_type}")
    if name is None:
        raise ValueError("a file descriptor without a name")
    return name, dependencies


def write_if_changed(path, data):
    """Leaves a file that already holds `data` untouched, so its time stays and
    what is built from it (protoc's output, the binding) is not built again."""
    try:
        if path.read_bytes() == data:
            return
    except FileNotFoundError:
        pass
    path.write_bytes(data)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wheel, output, listing = (pathlib.Path(arg) for arg in sys.argv[1:])
    modules = sorted((wheel / "livekit" / "rtc" / "_proto").glob("*_pb2.py"))
    if not modules:
        sys.exit(f"{wheel}: no livekit/rtc/_proto/*_pb2.py (is this an unpacked livekit wheel?)")
    files = {}
    for module in modules:
        descriptor = serialized_file(module)
        name, dependencies = name_and_dependencies(descriptor)
        files[name] = (descriptor, dependencies)
    # protoc wants every file after the files it imports.
    ordered, seen = [], set()

    def visit(name, trail):
        if name in seen:
            return
        if name in trail:
            sys.exit(f"an import cycle through {name}")
        if name not in files:
            if name.startswith("google/protobuf/"):
                return  # protoc's own well-known types
            sys.exit(f"{name} is imported but not in the wheel")
        for dependency in files[name][1]:
            visit(dependency, trail | {name})
        seen.add(name)
        ordered.append(name)

    for name in sorted(files):
        visit(name, frozenset())
    write_if_changed(output, b"".join(b"\x0a" + varint(len(files[n][0])) + files[n][0]
                                      for n in ordered))
    write_if_changed(listing, "".join(f"{name}\n" for name in ordered).encode("utf-8"))


if __name__ == "__main__":
    main()
