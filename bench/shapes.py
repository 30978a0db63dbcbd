#!/usr/bin/python3
"""Peak memory of one submission by the shape of its body, every body within formletter's
default limits (8 MiB, 1,000 fields): whatever a visitor posts, the process must stay under
64 MiB. Run by bench/run --shapes inside a private network namespace (the SMTP sink binds port 25).

Then 15 MiB of files (FORMLETTER_ATTACHMENTS on, so the body may hold 16 MiB) against the same
form with a 15 MiB text field instead, in paired runs: the files must peak under 64 MiB too,
and cost at most twice the text field's time (medians).

Then the cost of each reader (multipart, URL-encoded, JSON, chunked) by the size of what
could once make it quadratic: each shape at two sizes four times apart, the reader alone
(bench/parse_shape.cpp), its CPU time and, where valgrind is, its instructions.

usage: shapes.py --tools DIR --program FORMLETTER [--rounds N] [--readers-only]
DIR holds the built sink, measure and parse_shape (bench/run builds them). Prints three
tables; exits 1 when a shape ends otherwise than it should (mailed, refused as too large or
as malformed), peaks at 64 MiB or more, the files cost more than twice the text, or a
reader's cost grows more than 1.5 times as fast as its input.
"""
import argparse
import os
import random
import statistics
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the forms, the sink and the measuring of bench.py)

MiB = 1024 * 1024
LIMIT = 8 * MiB
BUDGET_MIB = 64


def steering():
    return bench.encode(bench.steering_fields())


def filled(start, filler, end=b""):
    """start, then filler repeated, then end: exactly LIMIT bytes."""
    room = LIMIT - len(start) - len(end)
    return start + (filler * (room // len(filler) + 1))[:room] + end


BOUNDARY = b"----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a"
MULTIPART_TYPE = "multipart/form-data; boundary=" + BOUNDARY.decode()


def multipart(fields, last_value_filler=None):
    """The fields as a browser posts them as multipart/form-data; with a filler, one more field
    whose value fills the body to exactly LIMIT bytes."""
    def part(name, value):
        return (b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="' + name +
                b'"\r\n\r\n' + value + b"\r\n")
    body = b"".join(part(name, value) for name, value in fields)
    closing = b"--" + BOUNDARY + b"--\r\n"
    if last_value_filler is None:
        return body + closing
    start = body + b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="Message"\r\n\r\n'
    return filled(start, last_value_filler, b"\r\n" + closing)


def steering_parts():
    return [(name.encode(), value.encode()) for name, value in bench.steering_fields()]


def multipart_shapes():
    """(name, body, how it must end), each posted as multipart/form-data"""
    empty = b'--' + BOUNDARY + b'\r\nContent-Disposition: form-data; name=""\r\n\r\n\r\n'
    closing = b"--" + BOUNDARY + b"--\r\n"
    return [
        ("multipart: a textarea of CR LF lines", multipart(steering_parts(), b"line\r\n"),
         "mailed"),
        ("multipart: 1,000 fields of 8 KB",
         multipart(steering_parts() + [(f"f{i}".encode(), b"v" * 8200) for i in range(993)]),
         "mailed"),
        ("multipart: empty parts", empty * ((LIMIT - len(closing)) // len(empty)) + closing,
         "too large"),
        ("multipart: parameters filling 8 MiB", many_parameters(), "malformed"),
    ]


def many_parameters():
    """One part whose header holds different parameters up to the body's limit: each was once
    compared with every earlier one (past 900 s); now the seventeenth ends the form."""
    start = b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="a"'
    end = b"\r\n\r\nv\r\n--" + BOUNDARY + b"--\r\n"
    parameters = []
    room = LIMIT - len(start) - len(end)
    i = 0
    while room > 12:
        parameter = b"; x%d=1" % i
        parameters.append(parameter)
        room -= len(parameter)
        i += 1
    return start + b"".join(parameters) + end


def shapes():
    """(name, body, how it must end)"""
    prose = bench.prose(LIMIT, 3).replace(",", "%2C").replace(" ", "+").encode("latin-1")
    part = (LIMIT - len(steering()) - 4 * len("&PartN=")) // 4
    huge = steering() + b"".join(f"&Part{i}=".encode() + b"x" * part for i in range(4))
    return [
        ("ordinary prose", filled(steering() + b"&Message=", prose), "mailed"),
        ("four huge fields", huge, "mailed"),
        ("1,000 fields of 8 KB", b"&".join([steering()] + [
            f"f{i}=".encode() + b"v" * 8300 for i in range(993)]), "mailed"),
        ("=& pairs", filled(b"", b"=&"), "too large"),
        ("= run of 11.6 KB", b"a=" + b"=" * 11600, "too large"),
        ("= run of 990, then 8 MiB", filled(steering() + b"&a=" + b"=" * 990, b"x"),
         "too large"),
        ("last value ending in =", filled(steering() + b"&a=", b"x", b"="), "mailed"),
        ("line feeds and full stops", filled(steering() + b"&Message=", b"%0A."), "mailed"),
        ("lone CRs", filled(steering() + b"&Message=", b"x\r"), "mailed"),
        ("spaces before a long word", filled(steering() + b"&Message=", b"+", b"x" * 200),
         "mailed"),
    ]


FILES_MIB = 15


def pdf_bytes(size, seed):
    """A PDF's signature, then bytes of every value: what base64 must carry whole."""
    rng = random.Random(seed)
    start = b"%PDF-1.7\n"
    return start + rng.randbytes(size - len(start))


def files_pair():
    """(files body, text body): two PDFs of 7.5 MiB each, and one field of 15 MiB of prose in
    their place, both as a browser posts them."""
    half = FILES_MIB * MiB // 2
    fields = b"".join(
        b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="' + name +
        b'"\r\n\r\n' + value + b"\r\n" for name, value in steering_parts())
    closing = b"--" + BOUNDARY + b"--\r\n"
    files = b"".join(
        b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="CV' + str(i).encode() +
        b'"; filename="cv' + str(i).encode() + b'.pdf"\r\nContent-Type: application/pdf\r\n\r\n' +
        pdf_bytes(half, i) + b"\r\n" for i in range(2))
    text = (b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="Message"\r\n\r\n' +
            bench.prose(2 * half, 5).encode("latin-1") + b"\r\n")
    return fields + files + closing, fields + text + closing


# The cost of each reader by the size of its input: every shape at two sizes, four times
# apart, read by bench/parse_shape.cpp (the reader alone, none of the process around it).
# A reader that is linear costs about four times as much for the larger; one that compares
# each item with every earlier one costs sixteen times.
SCALE = 4
LINEAR_SLACK = 1.5  # cost ratio allowed beyond the size ratio, for the machine's noise


def parameters_at_the_cap(parts):
    """parts parts, each of the sixteen parameters a part header may hold."""
    extra = b"".join(b"; x%d=1" % i for i in range(1, 16))
    return b"".join(b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="f%d"' % i +
                    extra + b"\r\n\r\nv\r\n" for i in range(parts)) + b"--" + BOUNDARY + b"--\r\n"


def parameters_in_one_part(count):
    """One part whose header holds count parameters: refused at the seventeenth."""
    return (b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="a"' +
            b"".join(b"; x%d=1" % i for i in range(count)) + b"\r\n\r\nv\r\n--" + BOUNDARY +
            b"--\r\n")


def header_lines_in_one_part(count):
    return (b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="a"\r\n' +
            b"".join(b"X-Note-%d: v\r\n" % i for i in range(count)) + b"\r\nv\r\n--" +
            BOUNDARY + b"--\r\n")


def lone_carriage_returns(count):
    """count pairs of a byte and a CR: each CR ends a run of plain bytes, and no LF comes."""
    return b"a=" + b"x\r" * count


def url_encoded_fields(count):
    return b"&".join(b"f%d=v" % i for i in range(count))


def json_keys(count):
    return b"{" + b",".join(b'"k%06d":1' % i for i in range(count)) + b"}"


def one_byte_chunks(count):
    """An answer of count chunks of one byte: each of the six bytes a chunk takes is one
    piece for the reader, as a server that sends tiny TLS records makes them arrive."""
    return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"1\r\nx\r\n" * count +
            b"0\r\n\r\n")


def reader_shapes():
    """(name, kind, argument, body of size n, n, how it must end)"""
    boundary = BOUNDARY.decode()
    return [
        ("multipart: parts at the parameter cap", "multipart", boundary, parameters_at_the_cap,
         5000, "read"),
        ("multipart: one part of many parameters", "multipart", boundary,
         parameters_in_one_part, 180000, "malformed"),
        ("multipart: many header lines in a part", "multipart", boundary,
         header_lines_in_one_part, 20000, "read"),
        ("URL-encoded: a body of lone CRs", "line", "", lone_carriage_returns, 500000, "read"),
        ("URL-encoded: many fields", "form", "", url_encoded_fields, 50000, "read"),
        ("JSON: an object of many keys", "json", "", json_keys, 1300, "read"),
        ("chunked: many one-byte chunks", "chunked", "6", one_byte_chunks, 10000, "read"),
    ]


def reader_cost(tool, work, kind, argument, body, counted):
    """(CPU nanoseconds, best of 7; instructions of one reading or None; outcome)"""
    body_file = os.path.join(work, "reader-body")
    with open(body_file, "wb") as f:
        f.write(body)
    command = [tool, "7", kind, body_file] + ([argument] if argument else [])
    line = bench.subprocess.run(command, check=True, stdout=bench.subprocess.PIPE).stdout.decode()
    nanoseconds, ended = line.strip().split(" ", 1)
    instructions = None
    if counted:
        out = os.path.join(work, "callgrind.out")
        bench.subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                              "--toggle-collect=*readOnce*", tool, "1"] + command[2:],
                             check=True, stdout=bench.subprocess.DEVNULL,
                             stderr=bench.subprocess.DEVNULL)
        with open(out) as f:
            instructions = int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))
    if "malformed" in ended:
        ended = "malformed"
    return int(nanoseconds), instructions, ended


def reader_table(tool, work):
    """Prints the table of the readers' costs; True when one is not as it should be."""
    counted = shutil.which("valgrind") is not None
    failed = False
    print(f"Cost of each reader at two sizes, {SCALE} times apart (CPU: best of 7 readings" +
          ("; instructions: callgrind, one reading)" if counted else ")"))
    print(f"{'shape':40} {'n':>7} {'bytes':>9} {'outcome':>9} {'CPU µs':>9} {'x CPU':>6} "
          f"{'instructions':>13} {'x instr':>7}")
    for name, kind, argument, make, n, expected in reader_shapes():
        costs = []
        for count in (n, SCALE * n):
            body = make(count)
            costs.append((count, len(body)) + reader_cost(tool, work, kind, argument, body, counted))
        (_, small_bytes, small_ns, small_ins, _), (_, big_bytes, big_ns, big_ins, _) = costs
        size_ratio = big_bytes / small_bytes
        cpu_ratio = big_ns / max(small_ns, 1)
        ins_ratio = big_ins / small_ins if counted else None
        # Instructions are counted exactly, so they judge where they are; CPU time otherwise.
        judged = ins_ratio if counted else cpu_ratio
        bad = any(c[4] != expected for c in costs) or judged > LINEAR_SLACK * size_ratio
        failed |= bad
        for i, (count, size, ns, ins, ended) in enumerate(costs):
            line = f"{'' if i else name:40} {count:7d} {size:9d} {ended:>9} {ns / 1000:9.1f} "
            line += f"{cpu_ratio:6.2f} " if i else f"{'':6} "
            line += f"{ins:13,d} " if counted else f"{'':13} "
            if i:
                line += f"{ins_ratio:7.2f}" if counted else f"{'':7}"
                line += f"  bytes x{size_ratio:.2f}" + ("  <- not as it should be" if bad else "")
            print(line.rstrip())
    return failed


def outcome(reply):
    if re.search(rb"^Location: ", reply, re.M):
        return "mailed"
    if reply.startswith(b"Status: 413 "):
        return "too large"
    if b"The form is malformed." in reply:
        return "malformed"
    return "failed: " + reply.split(b"\n")[-4 if reply.count(b"\n") > 4 else 0].decode("latin-1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--readers-only", action="store_true",
                        help="only the readers' costs by size: no sink, no program run")
    args = parser.parse_args()
    reader_tool = os.path.join(args.tools, "parse_shape")
    if args.readers_only:
        with tempfile.TemporaryDirectory(prefix="formletter-shapes.") as work:
            return 1 if reader_table(reader_tool, work) else 0
    sink = bench.Sink(args.tools)
    failed = False
    rows = []
    try:
        with tempfile.TemporaryDirectory(prefix="formletter-shapes.") as work:
            cases = [(case, None) for case in shapes()]
            cases += [(case, MULTIPART_TYPE) for case in multipart_shapes()]
            for (name, body, expected), content_type in cases:
                assert len(body) <= LIMIT, name
                body_file = os.path.join(work, "body")
                with open(body_file, "wb") as f:
                    f.write(body)
                env = bench.cgi_environment(len(body))
                # The default limits are what is measured here.
                del env["FORMLETTER_MAX_BODY"], env["FORMLETTER_MAX_FIELDS"]
                if content_type:
                    env["CONTENT_TYPE"] = content_type
                result = measure(args.tools, work, args.program, body_file, args.rounds, env)
                ended = outcome(result.reply)
                peak = max(r[2] for r in result.rows) / 1024.0
                bad = ended != expected or peak >= BUDGET_MIB
                failed |= bad
                rows.append((name, len(body), ended, peak, result.wall, bad))
            files_row = measure_files(args.tools, work, args.program, args.rounds)
    finally:
        sink.stop()
    print(f"Peak memory by body shape, default limits (budget {BUDGET_MIB} MiB), "
          f"highest of {args.rounds} runs")
    print(f"{'shape':38} {'bytes':>9} {'outcome':>10} {'peak MiB':>9} {'ms':>7}")
    for name, size, ended, peak, wall, bad in rows:
        print(f"{name:38} {size:9d} {ended:>10} {peak:9.1f} {wall:7.1f}" +
              ("  <- not as it should be" if bad else ""))
    (files_peak, files_ms, text_peak, text_ms, files_ended, text_ended) = files_row
    ratio = files_ms / text_ms if text_ms else float("inf")
    bad = (files_ended != "mailed" or text_ended != "mailed" or files_peak >= BUDGET_MIB or
           ratio > 2)
    failed |= bad
    print()
    print(f"{FILES_MIB} MiB of files against a {FILES_MIB} MiB text field, medians of "
          f"{max(args.rounds, 5)} paired runs (budget {BUDGET_MIB} MiB, at most twice the time)")
    print(f"{'form':38} {'outcome':>10} {'peak MiB':>9} {'ms':>7}")
    print(f"{'two PDFs of 7.5 MiB':38} {files_ended:>10} {files_peak:9.1f} {files_ms:7.1f}")
    print(f"{'one text field of 15 MiB':38} {text_ended:>10} {text_peak:9.1f} {text_ms:7.1f}")
    print(f"{'files / text':38} {'':>10} {'':>9} {ratio:7.2f}" +
          ("  <- not as it should be" if bad else ""))
    print()
    with tempfile.TemporaryDirectory(prefix="formletter-shapes.") as work:
        failed |= reader_table(reader_tool, work)
    return 1 if failed else 0


def measure_files(tools, work, program, rounds):
    """The files form and the text form, one round of each in turn, so that both meet the
    same load; the highest peak and the median time of each."""
    files_body, text_body = files_pair()
    results = []
    for name, body, settings in (("files", files_body, {"FORMLETTER_ATTACHMENTS": "pdf"}),
                                 ("text", text_body, {"FORMLETTER_MAX_BODY": str(16 * MiB)})):
        body_file = os.path.join(work, name)
        with open(body_file, "wb") as f:
            f.write(body)
        env = bench.cgi_environment(len(body))
        del env["FORMLETTER_MAX_BODY"], env["FORMLETTER_MAX_FIELDS"]
        env.update(settings, CONTENT_TYPE=MULTIPART_TYPE)
        results.append((body_file, env, []))
    reply = {}
    for _ in range(max(rounds, 5)):
        for body_file, env, rows in results:
            result = measure(tools, work, program, body_file, 1, env)
            rows += result.rows
            reply.setdefault(body_file, outcome(result.reply))
    figures = []
    for body_file, env, rows in results:
        figures += [max(r[2] for r in rows) / 1024.0, statistics.median(r[0] for r in rows) / 1000.0]
    return (figures[0], figures[1], figures[2], figures[3], reply[results[0][0]],
            reply[results[1][0]])


def measure(tools, work, program, body_file, rounds, env):
    """bench.measure with this environment: the limits left at their defaults."""
    reply_file = os.path.join(work, "reply.out")
    out = bench.subprocess.run([os.path.join(tools, "measure"), str(rounds), body_file,
                                reply_file, program], env=env, check=True,
                               stdout=bench.subprocess.PIPE).stdout.decode()
    rows = [tuple(int(x) for x in line.split()) for line in out.splitlines()]
    with open(reply_file, "rb") as f:
        return bench.Result(rows, f.read())


if __name__ == "__main__":
    sys.exit(main())
