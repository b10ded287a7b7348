#!/usr/bin/env python3
"""Writes ExactNumericCases.inc: expected results for TDWExactNumericType computed with Python's
decimal module, as an independent reference. Run once; the output is checked in.

    python3 make_exact_numeric_cases.py > ExactNumericCases.inc
"""
import random
import struct
from decimal import ROUND_HALF_UP, Context, Decimal, localcontext

random.seed(20240229)
WIDE = Context(prec=2000)


def c_string(text):
    return '"' + text + '"'


def fixed_text(value):
    """The exact numeric text form: "0" for zero, else fixed notation at the value's exponent."""
    if value.is_zero():
        return "0"
    with localcontext(WIDE):
        return format(value, "f")


def parsed(text):
    """The value a text parses to: without a point the trailing zeros move into the exponent."""
    value = Decimal(text)
    mantissa_part = text.lower().split("e")[0]
    if "." not in mantissa_part and not value.is_zero():
        sign, digits, exponent = value.as_tuple()
        while len(digits) > 1 and digits[-1] == 0:
            digits = digits[:-1]
            exponent += 1
        value = Decimal((sign, digits, exponent))
    if value.is_zero():
        value = Decimal((0, (0,), value.as_tuple().exponent))
    return value


def random_text():
    digits = "".join(random.choice("0123456789") for _ in range(random.randint(1, 72)))
    digits = str(random.randint(1, 9)) + digits[1:]
    kind = random.random()
    if kind < 0.3:
        text = digits + "0" * random.randint(0, 5)
    elif kind < 0.8:
        point = random.randint(0, len(digits))
        text = ("0" * random.randint(0, 2)) + digits[:point] + "." + digits[point:]
    else:
        text = "0." + "0" * random.randint(0, 40) + digits[: random.randint(1, 30)]
    if random.random() < 0.3:
        text += random.choice("eE") + str(random.randint(-300, 300))
    return random.choice(["", "-", "+"]) + text


def parse_cases():
    texts = [random_text() for _ in range(80)]
    texts += ["0", "000", "-0", "0.000", "1", "-1", "0.000123", "123000", "1.2300", "1e5", "1.5E-3",
              "9" * 72, "-" + "9" * 72, "1" + "0" * 71 + "." , "5e-2", "0.5", "-.75", "32767e0",
              "1e32767", "1e-32768", "0e32767", "-12.5e2", "1" * 72 + "0" * 100]
    out = []
    for text in texts:
        value = parsed(text)
        sign, digits, exponent = value.as_tuple()
        mantissa = 0 if value.is_zero() else int("".join(map(str, digits)))
        frac = exponent < 0 and value != value.to_integral_value()
        precision = len(str(mantissa)) if mantissa else 0
        precision = (precision + exponent if mantissa else 0) if exponent >= 0 else max(precision, -exponent)
        out.append("    {%s, %s, %d, %d, %s}," % (c_string(text), c_string(fixed_text(value)), exponent,
                                                   precision, "true" if frac else "false"))
    return out


def compare_cases():
    def random_value():
        digits = str(random.randint(1, 10 ** random.randint(1, 40)))
        return random.choice(["", "-"]) + digits + "e" + str(random.randint(-120, 120))
    pairs = []
    for _ in range(60):
        a = random_value()
        # Same value at another scale, a near neighbour, or an unrelated value.
        choice = random.random()
        if choice < 0.3:
            shift = random.randint(1, 30)
            value = Decimal(a)
            b = str(value.as_tuple().sign and "-" or "") + str(abs(int(value.scaleb(-value.as_tuple().exponent)))) + "0" * shift + "e" + str(value.as_tuple().exponent - shift)
        elif choice < 0.6:
            b = str(Decimal(a).next_plus(Context(prec=random.randint(2, 30))))
        else:
            b = random_value()
        pairs.append((a, b))
    pairs += [("0", "1e-32768"), ("0", "-1e-32768"), ("0e32767", "1e-32768"), ("0e-32768", "-1e32767"),
              ("1e100", "99999999999999999999999999999"), ("1e-100", "0"), ("-0e5", "0e-5"),
              ("1.5", "1.500"), ("-1", "0"), ("1e80", "1e0"), ("1e79", "9" * 72), ("-1e79", "-" + "9" * 72)]
    out = []
    for a, b in pairs:
        x, y = parsed(a), parsed(b)
        expected = (x > y) - (x < y)
        out.append("    {%s, %s, %d}," % (c_string(a), c_string(b), expected))
    return out


def rounded(exact, digits):
    """Half away from zero to digits significant digits, keeping exactly that many digits."""
    result = Context(prec=digits, rounding=ROUND_HALF_UP).plus(exact)
    return result.quantize(Decimal(1).scaleb(result.adjusted() - digits + 1), context=WIDE)


def double_cases():
    values = [0.1, 0.5, 3.0, -2.5, 1e-300, 5e-324, 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 60, 1e20, 123.456,
              -0.0, 1.7976931348623157e308 / 2 ** 800, 9007199254740993.0, 0.30000000000000004,
              99999999999999999.0, 2.98023223876953125e-8]
    for _ in range(60):
        values.append(random.choice([-1, 1]) * random.uniform(0, 1) * 10 ** random.randint(-320, 70))
    out = []
    for value in values:
        bits = struct.unpack("<Q", struct.pack("<d", value))[0]
        exact = Decimal(value)
        if value == 0:
            expected = "0"
        elif abs(value) >= 2.0 ** 240:
            expected = ""  # overflow
        elif abs(value) < 2.0 ** 52:  # a negative binary exponent
            expected = fixed_text(rounded(exact, 17))
        else:
            digits = len(str(int(abs(exact))))
            expected = fixed_text(rounded(exact, 16) if digits > 16 else exact)
        out.append("    {0x%016xULL, %s}," % (bits, c_string(expected)))
    return out


def float_cases():
    values = [0.1, 2.0 ** 24, 1.0, -3.5, 1e-45, 3.4028234663852886e38, 123456792.0, 1e30, 0.333333343267,
              9.999999747378752e-06]
    for _ in range(40):
        values.append(random.choice([-1, 1]) * random.uniform(0, 1) * 10 ** random.randint(-45, 38))
    out = []
    for value in values:
        bits = struct.unpack("<I", struct.pack("<f", value))[0]
        single = struct.unpack("<f", struct.pack("<I", bits))[0]
        exact = Decimal(single)
        if single == 0:
            expected = "0"
        elif abs(single) < 2.0 ** 23:  # a negative binary exponent
            expected = fixed_text(rounded(exact, 7))
        else:
            digits = len(str(int(abs(exact))))
            expected = fixed_text(rounded(exact, 7) if digits > 16 else exact)
        out.append("    {0x%08xU, %s}," % (bits, c_string(expected)))
    return out


def scale_cases():
    out = []
    texts = ["1.5", "-1.5", "0", "0e-8000", "123", "-123e3", "1e-8190", "9" * 60, "-" + "9" * 60, "7e-8000"]
    texts += [random_text() for _ in range(30)]
    for text in texts:
        value = parsed(text)
        for n in sorted({0, 1, 4, 5, random.randint(1, 20), random.randint(1, 80), 200}):
            exponent = value.as_tuple().exponent - n
            mantissa = abs(int(value.scaleb(-value.as_tuple().exponent, context=WIDE))) * 10 ** n
            if exponent < -8191 or mantissa >= 2 ** 240:
                expected = ""
            else:
                expected = fixed_text(value.quantize(Decimal(1).scaleb(exponent), context=WIDE))
            out.append("    {%s, %d, %s}," % (c_string(text), n, c_string(expected)))
    return out


def to_double_cases():
    texts = ["0.1", "1e308", "1.7976931348623158e308", "2e-324", "1e-400", "-" + "9" * 72 + "e200",
             "2.2250738585072011e-308", "123456789012345678901234567890", "0.3e-320"]
    texts += [random_text() for _ in range(40)]
    out = []
    for text in texts:
        value = parsed(text)
        result = float(value) if abs(value) < Decimal("1e400") else float("inf") * (-1 if value < 0 else 1)
        bits = struct.unpack("<Q", struct.pack("<d", result))[0]
        out.append("    {%s, 0x%016xULL}," % (c_string(text), bits))
    return out


def integer_cases():
    texts = ["127.9", "-128.9", "128", "-129", "9223372036854775807", "9223372036854775808",
             "-9223372036854775808", "-9223372036854775809", "18446744073709551615.99", "18446744073709551616",
             "-0.5", "1e18", "1e19", "1e20", "0e300", "12345678901234567890e-10", "-2147483648.7"]
    texts += [random_text() for _ in range(20)]
    out = []
    for text in texts:
        truncated = int(parsed(text))  # towards zero
        fits_int64 = -2 ** 63 <= truncated < 2 ** 63
        fits_uint64 = 0 <= truncated < 2 ** 64
        int64 = truncated if fits_int64 else 0
        # The most negative literal is not a literal in C++: write it as an expression.
        int64_text = "-9223372036854775807LL - 1" if int64 == -2 ** 63 else "%dLL" % int64
        out.append("    {%s, %s, %s, %s, %dULL}," % (
            c_string(text), "true" if fits_int64 else "false", int64_text,
            "true" if fits_uint64 else "false", truncated if fits_uint64 else 0))
    return out


def main():
    print("// Generated by make_exact_numeric_cases.py with Python's decimal module; do not edit.")
    sections = [
        ("ParseCase", "kParseCases", parse_cases),
        ("CompareCase", "kCompareCases", compare_cases),
        ("DoubleCase", "kDoubleCases", double_cases),
        ("FloatCase", "kFloatCases", float_cases),
        ("ScaleCase", "kScaleCases", scale_cases),
        ("ToDoubleCase", "kToDoubleCases", to_double_cases),
        ("IntegerCase", "kIntegerCases", integer_cases),
    ]
    for type_name, name, make in sections:
        print("constexpr %s %s[] = {" % (type_name, name))
        print("\n".join(make()))
        print("};")


if __name__ == "__main__":
    main()
