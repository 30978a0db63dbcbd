#!/usr/bin/python3
"""usage: holding_port_25.py COMMAND...: runs COMMAND while something else listens on 127.0.0.1:25.

Stands for a host whose own mail server already has the port, so that scripts/demo must take
its servers into a private network namespace. Exits with COMMAND's status.
"""
import socket
import subprocess
import sys

with socket.create_server(("127.0.0.1", 25)):
    sys.exit(subprocess.run(sys.argv[1:]).returncode)
