#!/usr/bin/env python3
"""The layer check against a small tree of its own: every kind of violation it must refuse, and
the includes it must let through."""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "layer-check.py")
_spec = importlib.util.spec_from_file_location("layer_check", SCRIPT)
layer_check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layer_check)

# The public headers of the fixture tree.
PUBLIC = [
    "platform/include/platform/Clock.h",
    "transport/include/transport/DataRow.h",
    "protocol/include/protocol/Packet.h",
    "devclient/include/devclient/DevClient.h",
    "player/include/player/Player.h",
    "tools/media/include/lvmedia/StreamSource.h",
    "testsupport/include/testsupport/WaitFor.h",
    "testsupport/media/include/testsupport/TestMedia.h",
]

# (including file, include as written, part of the expected complaint or None when allowed)
CASES = [
    ("transport/src/Tcp.cpp", "platform/Clock.h", None),
    ("devclient/src/Link.cpp", "transport/DataRow.h", None),
    ("player/src/Decoder.cpp", "platform/Clock.h", None),
    ("player/src/Decoder.cpp", "player/src/Inner.h", None),
    ("tools/lvctl/CmdLive.cpp", "devclient/DevClient.h", None),
    ("tools/lvctl/CmdLive.cpp", "tools/lvctl/LoginOptions.h", None),
    ("app/viewer/Tile.cpp", "app/AppSettings.h", None),
    ("player/tests/DecodeTest.cpp", "player/src/Inner.h", None),
    ("player/tests/DecodeTest.cpp", "devclient/DevClient.h", None),
    ("player/tests/DecodeTest.cpp", "testsupport/TestMedia.h", None),
    ("testsupport/media/src/TestMedia.cpp", "player/Player.h", None),
    ("tools/lvsim/LiveStream.cpp", "lvmedia/StreamSource.h", None),
    ("bench/PlayerBench.cpp", "player/src/Inner.h", None),
    ("bench/PlayerBench.cpp", "app/viewer/Tile.h", None),
    ("player/src/Decoder.cpp", "Beside.h", None),
    # Upward and sideways through public headers.
    ("platform/src/Clock.cpp", "transport/DataRow.h", "platform may not depend on transport"),
    ("transport/src/Tcp.cpp", "protocol/Packet.h", "transport may not depend on protocol"),
    ("player/src/Decoder.cpp", "devclient/DevClient.h", "player may not depend on devclient"),
    ("devclient/src/Link.cpp", "player/Player.h", "devclient may not depend on player"),
    ("tools/media/src/Writer.cpp", "player/Player.h", "lvmedia may not depend on player"),
    ("tools/lvsim/LiveStream.cpp", "protocol/Packet.h", "lvsim may not depend on protocol"),
    ("testsupport/src/WaitFor.cpp", "platform/Clock.h", "testsupport may not depend on platform"),
    # Another folder's private headers, from product code and from tests.
    ("tools/lvctl/CmdLive.cpp", "player/src/Inner.h", "a private header of player"),
    ("app/viewer/Tile.cpp", "devclient/src/Registry.h", "a private header of devclient"),
    ("devclient/tests/LoginTest.cpp", "player/src/Inner.h", "a private header of player"),
    ("tools/lvbridge/Stream.cpp", "tools/lvctl/LoginOptions.h", "a private header of lvctl"),
    ("player/tests/DecodeTest.cpp", "tools/media/src/Font.h", "a private header of lvmedia"),
    ("app/tests/ViewTest.cpp", "bench/BenchStreams.h", "a private header of bench"),
    # Test code in the product, paths that dodge the folders, headers that are not public.
    ("devclient/src/Link.cpp", "testsupport/WaitFor.h", "test kit testsupport"),
    ("player/src/Decoder.cpp", "testsupport/TestMedia.h", "test kit testmedia"),
    ("player/src/Decoder.cpp", "../../devclient/src/Registry.h", "relative path"),
    ("player/src/Decoder.cpp", "player/NotThere.h", "no public header"),
]


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.tmp.name)
        for path in PUBLIC:
            self.write(path, "#pragma once\n")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def run_check(self, *extra):
        return subprocess.run([sys.executable, SCRIPT, "--source-dir", self.root, *extra],
                              capture_output=True, text=True)

    def test_each_include_is_judged_by_who_includes_what(self):
        for path, spelled, expected in CASES:
            with self.subTest(path=path, include=spelled):
                problem = layer_check.check_include(path, spelled, self.root)
                if expected is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIsNotNone(problem)
                    self.assertIn(expected, problem)

    def test_the_tree_is_refused_for_one_bad_line_and_passes_without_it(self):
        self.write("player/src/Decoder.cpp", '#include "player/Player.h"\n#include "platform/Clock.h"\n')
        self.assertEqual(self.run_check().returncode, 0)
        self.write("player/src/Decoder.cpp", '#include "player/Player.h"\n#include "devclient/DevClient.h"\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("player/src/Decoder.cpp", result.stderr)

    def test_compile_commands_may_not_reach_the_top_or_others_private_trees(self):
        build = os.path.join(self.root, "build")
        own = os.path.join(build, "internal", "player")
        other = os.path.join(build, "internal", "devclient")
        for tree, folder in ((own, "player/src"), (other, "devclient/src")):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
            os.makedirs(os.path.join(tree, os.path.dirname(folder)), exist_ok=True)
            os.symlink(os.path.join(self.root, folder), os.path.join(tree, folder))
        self.write("player/tests/DecodeTest.cpp", "")
        db = os.path.join(build, "compile_commands.json")
        cases = [
            ([f"-I{own}", f"-I{self.root}/player/include"], None),
            ([f"-I{self.root}"], "top of the tree"),
            (["-isystem", self.root], "top of the tree"),
            ([f"-I{other}"], "private headers of devclient"),
        ]
        for flags, expected in cases:
            with self.subTest(flags=flags):
                with open(db, "w") as f:
                    json.dump([{"directory": build, "file": f"{self.root}/player/tests/DecodeTest.cpp",
                                "arguments": ["c++", *flags, "-c", "DecodeTest.cpp"]}], f)
                result = self.run_check("--compile-db", db)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    unittest.main()
