"""The test scripts' main: a run with tests skipped for want of something exits with the
status that ctest shows as skipped; a run that only skips the namespace-inside halves of
its tests passes; a failure fails."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import tazu_cli

SCRIPT = textwrap.dedent("""\
    import unittest
    import tazu_cli

    class Case(unittest.TestCase):
        def test_runs(self):
            pass

        def test_maybe(self):
            {body}

    if __name__ == "__main__":
        tazu_cli.main()
    """)


class ScriptMain(unittest.TestCase):
    def run_script(self, body):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "script.py")
            with open(path, "w") as f:
                f.write(SCRIPT.format(body=body))
            env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(tazu_cli.__file__)))
            return subprocess.run([sys.executable, path], env=env, capture_output=True, text=True, timeout=60)

    def test_exit_statuses(self):
        cases = [
            ("pass", 0),
            ("self.skipTest('needs root')", tazu_cli.SKIP_STATUS),
            ("self.skipTest(tazu_cli.ONLY_INSIDE + 'a private network namespace')", 0),
            ("self.fail('broken')", 1),
        ]
        for body, status in cases:
            with self.subTest(body):
                proc = self.run_script(body)
                self.assertEqual(proc.returncode, status, proc.stdout + proc.stderr)
        self.assertIn("SKIPPED: needs root", self.run_script("self.skipTest('needs root')").stdout)


if __name__ == "__main__":
    tazu_cli.main()
