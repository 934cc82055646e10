# Error implementation executed in the native module's namespace at initialization.
#
# Keeping the exception types in the native module gives direct extension imports
# and the public Python packages the same exception identities. A comment, not a
# docstring: run in the module's namespace, a docstring would replace the module's.

import functools as _functools
import inspect as _inspect
import types as _types


def _initialize(base):
    """Initialize error support using the native exception base."""

    def __init__(self, message, code="unexpected", operation=None, path=None, expected=None,
                 actual=None, contexts=(), details=None, native_type=None):
        text = str(message)
        super(base, self).__init__(text)
        self.message = text
        self.code = code
        self.native_type = native_type
        self.operation = operation
        self.path = path
        self.expected = expected
        self.actual = actual
        self.contexts = tuple(contexts)
        self.details = dict(details) if details is not None else {}

    def __str__(self):
        location = self.operation or ""
        if self.path:
            location = f"{location}.{self.path}" if location else self.path
        if location:
            return f"[{self.code}] {location}: {self.message}"
        return f"[{self.code}] {self.message}"

    def __repr__(self):
        return (f"{type(self).__name__}(message={self.message!r}, code={self.code!r}, "
                f"operation={self.operation!r}, path={self.path!r})")

    def to_dict(self):
        visited = set()

        def visit(error):
            if id(error) in visited:
                return {"type": type(error).__name__, "message": "cyclic exception cause"}
            visited.add(id(error))
            if not isinstance(error, base):
                return {"type": type(error).__name__, "message": str(error)}
            cause = error.__cause__
            return {
                "code": error.code,
                "native_type": error.native_type,
                "message": error.message,
                "operation": error.operation,
                "path": error.path,
                "expected": error.expected,
                "actual": error.actual,
                "contexts": list(error.contexts),
                "details": dict(error.details),
                "cause": None if cause is None else visit(cause),
            }

        return visit(self)

    base.__init__ = __init__
    base.__str__ = __str__
    base.__repr__ = __repr__
    base.to_dict = to_dict

    class RavelindTypeError(base, TypeError):
        """An input has an incompatible type; also catchable as TypeError."""

    class RavelindValueError(base, ValueError):
        """An input has an invalid value; also catchable as ValueError."""

    class RavelindStateError(base, RuntimeError):
        """An operation cannot run in the current state; also a RuntimeError."""

    class UnresolvedProductErr(RavelindStateError):
        """Construction requires an explicit reference date or market observation."""

    class RavelindIOError(base, OSError):
        """An I/O operation failed; also catchable as OSError."""

    class RavelindNotImplementedError(base, NotImplementedError):
        """The requested operation is not implemented; also a NotImplementedError."""

    value_codes = frozenset({"invalid_value", "missing_value", "date_parsing", "period_parsing", "parsing",
                             "quote_parsing", "deserialization", "schedule"})
    state_codes = frozenset({"evaluation", "node", "tape", "node_not_indexed", "dual_forward"})

    def _make_error(message, code="unexpected", operation=None, path=None, expected=None, actual=None,
                    contexts=(), details=None, native_type=None):
        if code == "unresolved_product":
            cls = UnresolvedProductErr
        elif code == "invalid_type":
            cls = RavelindTypeError
        elif code in value_codes:
            cls = RavelindValueError
        elif code == "io":
            cls = RavelindIOError
        elif code == "not_implemented":
            cls = RavelindNotImplementedError
        elif code in state_codes:
            cls = RavelindStateError
        else:
            cls = base
        return cls(message, code, operation, path, expected, actual, contexts, details, native_type)

    # NotImplementedError comes before RuntimeError, of which it is a subclass.
    foreign_codes = (
        (NotImplementedError, "not_implemented", "NotImplementedErr"),
        (TypeError, "invalid_type", "InvalidTypeErr"),
        (ValueError, "invalid_value", "InvalidValueErr"),
        (OSError, "io", "IoErr"),
        ((LookupError, AttributeError), "not_found", "NotFoundErr"),
        (RuntimeError, "evaluation", "EvaluationErr"),
    )

    # `message`, when given, is said in place of the error's own text.
    def _with_context(error, operation=None, path=None, expected=None, actual=None, message=None):
        if isinstance(error, base):
            contexts = tuple(error.contexts)
            if error.operation and error.operation != operation:
                contexts = (error.operation,) + contexts
            return _make_error(error.message if message is None else message, error.code,
                               operation or error.operation, path or error.path, expected or error.expected,
                               actual or error.actual, contexts, error.details, error.native_type)
        for kinds, code, native_type in foreign_codes:
            if isinstance(error, kinds):
                break
        else:
            code, native_type = "unexpected", "UnexpectedErr"
        # The interpreter's own MemoryError, among others, has no text: its type says what happened.
        text = str(error) or type(error).__name__
        return _make_error(text if message is None else message, code, operation, path, expected, actual, (),
                           {"python_type": type(error).__name__}, native_type)

    # Raised by a signal handler during the call (at a poll of native work,
    # or while Python code ran inside it): the caller's own exception, which
    # no boundary converts (an alarm's TimeoutError still reaches
    # `except TimeoutError`). The native module supplies the test.
    def signalled(error):
        return _raised_by_signal_handler(error)

    def _guard(function, operation):
        if getattr(function, "_ravelind_guard", False):
            return function

        @_functools.wraps(function)
        def wrapper(*args, **kwargs):
            try:
                return function(*args, **kwargs)
            except base as error:
                if error.operation == operation or signalled(error):
                    raise
                # Handed on by the method as its callee named it; an outer
                # boundary locates it as usual.
                if error.__dict__.pop("_ravelind_handed_on", False):
                    raise
                raise _with_context(error, operation) from error
            # StopIteration too: let through, a pricer's would end the caller's
            # loop (list(map(context.evaluate, trades))) silently.
            except Exception as error:
                if signalled(error):
                    raise
                raise _with_context(error, operation) from error

        wrapper._ravelind_guard = True
        return wrapper

    def _guard_classmethod(descriptor, operation):
        def call(cls, *args, **kwargs):
            return descriptor.__get__(None, cls)(*args, **kwargs)

        call.__signature__ = _inspect.signature(descriptor)
        call.__doc__ = descriptor.__doc__
        call.__name__ = descriptor.__name__
        call.__qualname__ = descriptor.__qualname__
        return classmethod(_guard(call, operation))

    class _ConstructorSignature:
        """Preserve native signatures without hiding Python subclass constructors."""

        def __init__(self, owner, signature):
            self.owner = owner
            self.signature = signature

        def __get__(self, instance, owner=None):
            cls = owner if owner is not None else type(instance)
            for klass in cls.__mro__:
                if klass is self.owner:
                    return self.signature
                if "__new__" in klass.__dict__ or "__init__" in klass.__dict__:
                    return None
            return None

    def _constructor_signature(owner, signature):
        return _ConstructorSignature(owner, signature)

    def _constructor(allocator, original_new):
        @_functools.wraps(original_new)
        def construct(cls, *args, **kwargs):
            return allocator(cls, *args, **kwargs)

        return construct

    guarded_dunders = ("__init__", "__enter__", "__exit__")

    def _install_error_boundaries(namespace):
        """Guard public native methods without replacing native allocation slots."""
        for value in list(namespace.values()):
            if not isinstance(value, type) or getattr(value, "__module__", None) != "ravelind":
                continue
            if issubclass(value, Exception):
                continue
            for name, member in list(value.__dict__.items()):
                if name.startswith("_") and name not in guarded_dunders:
                    continue
                operation = f"{value.__name__}.{name}"
                if isinstance(member, staticmethod):
                    replacement = staticmethod(_guard(member.__func__, operation))
                elif isinstance(member, classmethod):
                    replacement = classmethod(_guard(member.__func__, operation))
                elif isinstance(member, _types.ClassMethodDescriptorType):
                    replacement = _guard_classmethod(member, operation)
                elif _inspect.ismethoddescriptor(member):
                    replacement = _guard(member, operation)
                else:
                    continue
                setattr(value, name, replacement)

    for cls in (RavelindTypeError, RavelindValueError, RavelindStateError, UnresolvedProductErr, RavelindIOError,
                RavelindNotImplementedError):
        cls.__qualname__ = cls.__name__

    return {
        "UnresolvedProductErr": UnresolvedProductErr,
        "RavelindTypeError": RavelindTypeError,
        "RavelindValueError": RavelindValueError,
        "RavelindStateError": RavelindStateError,
        "RavelindIOError": RavelindIOError,
        "RavelindNotImplementedError": RavelindNotImplementedError,
        "_make_error": _make_error,
        "_with_context": _with_context,
        "_constructor_signature": _constructor_signature,
        "_constructor": _constructor,
        "_install_error_boundaries": _install_error_boundaries,
    }
