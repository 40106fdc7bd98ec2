// Checks the .NET declarations against include/tvbase.h and runs a whole
// session through them against the reference server (started by run.sh).
//
//   mono TvbaseTest.exe HEADER
// with TVBASE_SERVICES_FILE and TVBASE_WRAPPING_KEY_PHRASE pointing at the
// server, and TVBASE_TEST_* giving the user, password and expected values.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;
using Tvbase;

static class TvbaseTest
{
    static int failures;

    static void Check(bool ok, string what)
    {
        Console.WriteLine((ok ? "ok   " : "FAIL ") + what);
        if (!ok) failures++;
    }

    static void Equal<T>(T got, T wanted, string what)
    {
        bool ok = EqualityComparer<T>.Default.Equals(got, wanted);
        Check(ok, what + (ok ? "" : ": got " + got + ", wanted " + wanted));
    }

    static string Env(string name)
    {
        string value = Environment.GetEnvironmentVariable(name);
        if (string.IsNullOrEmpty(value)) throw new Exception("$" + name + " is not set");
        return value;
    }

    static readonly Type[] Records = {
        typeof(AddressArray), typeof(HostConnectInfo), typeof(EnvironmentRecord),
        typeof(HostDefinitionName), typeof(HostInfoEntry), typeof(WebServerInfo),
        typeof(SignOnResult)
    };

    static void CheckLayouts(string header)
    {
        string text = File.ReadAllText(header);
        var types = new Dictionary<string, Type>();
        foreach (Type t in Records) types[t.Name] = t;
        var sized = new HashSet<string>();
        int offsets = 0;
        foreach (Match m in Regex.Matches(text, @"^TVBASE_CHECK_SIZE\((\w+),\s*(\d+)\);",
                                          RegexOptions.Multiline))
        {
            string name = m.Groups[1].Value;
            Type t;
            if (!types.TryGetValue(name, out t)) { Check(false, name + ": no C# record"); continue; }
            sized.Add(name);
            Equal(Marshal.SizeOf(t), int.Parse(m.Groups[2].Value), "Marshal.SizeOf(" + name + ")");
        }
        foreach (Match m in Regex.Matches(text,
                                          @"^TVBASE_CHECK_OFFSET\((\w+),\s*(\w+),\s*(\d+)\);",
                                          RegexOptions.Multiline))
        {
            string name = m.Groups[1].Value, field = m.Groups[2].Value;
            Type t;
            if (!types.TryGetValue(name, out t)) { Check(false, name + ": no C# record"); continue; }
            offsets++;
            Equal((int)Marshal.OffsetOf(t, field), int.Parse(m.Groups[3].Value),
                  "Marshal.OffsetOf(" + name + ", " + field + ")");
        }
        foreach (Type t in Records) Check(sized.Contains(t.Name), t.Name + ": the header checks its size");
        Check(offsets > 0, "the header's offset checks were found");
    }

    static void WholeSession()
    {
        string user = Env("TVBASE_TEST_USER");
        string password = Env("TVBASE_TEST_PASSWORD");
        using (var session = new Session("127.0.0.1", user))
        {
            Equal(session.Info.HostName, "127.0.0.1", "connect: host name");
            Equal(session.Info.Address.Ipv4Octets[0], (ushort)127, "connect: address");
            Equal((int)session.Level, int.Parse(Env("TVBASE_TEST_LEVEL")), "connect: level");

            try
            {
                session.SignOn("not-" + password);
                Check(false, "a wrong password is refused");
            }
            catch (TvbaseException e)
            {
                Equal(e.Code, 3011, "a wrong password: result code");
                Check(e is SignOnRefusedException, "a wrong password: SignOnRefusedException");
                Check(e.Meaning.Length > 0 && e.Name.Length > 0, "a wrong password: name and meaning");
            }

            SignOn signed = session.SignOn(password);
            Equal(signed.UserName, user, "sign-on: user name");
            Equal(signed.ExtraName, Env("TVBASE_TEST_EXTRA_NAME"), "sign-on: extra name");
            Check(signed.ExtendedLayout, "sign-on: extended layout");

            ServerEnvironment env = session.Environment();
            Equal(env.Number.ToString(), Env("TVBASE_TEST_ENV_NUMBER"), "environment: number");
            Equal(string.Join(",", env.Values), Env("TVBASE_TEST_ENV_VALUES"), "environment: values");

            List<string> names = session.HostDefinitions();
            Equal(names.Count.ToString(), Env("TVBASE_TEST_NAMES"), "host definitions: count");
            Equal(names[0], "DEFAULT", "host definitions: DEFAULT first");

            List<HostInformation> hosts = session.HostInfo();
            Equal(hosts.Count.ToString(), Env("TVBASE_TEST_HOSTS"), "host information: count");
            Equal(hosts[0].Text1, Env("TVBASE_TEST_FIRST_HOST"), "host information: first record");
            // A long record carries both parts; the text conversion prefers IPv4.
            Address address = hosts[0].Address;
            Equal(Helpers.FormatAddress(address), Env("TVBASE_TEST_FIRST_IPV4"),
                  "host information: the IPv4 part as text");
            address = new Address(new ushort[4], new List<uint>(address.Ipv6Values));
            Equal(Helpers.FormatAddress(address), Env("TVBASE_TEST_FIRST_IPV6"),
                  "host information: the IPv6 part as text");
            Equal(hosts[0].State, 0, "host information: state");

            WebServer web = session.WebServerInfo();
            Equal(web.InfoByte + "/" + web.InfoNumber, Env("TVBASE_TEST_WEB"), "web server information");

            session.StartMultiHost("batch-east");
            Check(true, "multi-host start");
            session.Logout();
            Check(true, "log out");
        }
    }

    // Two threads, a session each, reading the two lists over and over: the
    // wrapper's process-wide lock keeps each Count with its own Data pages.
    static void TwoThreads()
    {
        string user = Env("TVBASE_TEST_USER");
        string password = Env("TVBASE_TEST_PASSWORD");
        const int rounds = 30;
        string names = null, hosts = null;
        using (var session = new Session("127.0.0.1", user))
        {
            session.SignOn(password);
            names = string.Join("|", session.HostDefinitions());
            hosts = string.Join("|", session.HostInfo().ConvertAll(h => h.Text1));
        }
        var start = new Barrier(2);
        var whole = new int[2];
        var errors = new List<string>();
        ThreadStart[] bodies = {
            () => Reader(user, password, start, rounds, s => string.Join("|", s.HostDefinitions()),
                         names, ref whole[0], errors),
            () => Reader(user, password, start, rounds,
                         s => string.Join("|", s.HostInfo().ConvertAll(h => h.Text1)), hosts,
                         ref whole[1], errors),
        };
        var threads = Array.ConvertAll(bodies, b => new Thread(b));
        foreach (Thread t in threads) t.Start();
        foreach (Thread t in threads) Check(t.Join(TimeSpan.FromSeconds(120)), "a reader thread ended");
        lock (errors) foreach (string e in errors) Check(false, "a reader thread: " + e);
        Equal(whole[0], rounds, "two threads: every host definition list whole");
        Equal(whole[1], rounds, "two threads: every host information list whole");
    }

    static void Reader(string user, string password, Barrier start, int rounds,
                       Func<Session, string> read, string wanted, ref int whole,
                       List<string> errors)
    {
        try
        {
            using (var session = new Session("127.0.0.1", user))
            {
                session.SignOn(password);
                start.SignalAndWait(TimeSpan.FromSeconds(30));
                for (int i = 0; i < rounds; i++)
                    if (read(session) == wanted) whole++;
            }
        }
        catch (Exception e)
        {
            lock (errors) errors.Add(e.Message);
        }
    }

    static void Helpers_()
    {
        Equal(Helpers.IsValidAddress("::1"), 1, "IsValidAddress(::1)");
        Equal(Helpers.IsValidAddress("10.1.2.3"), 2, "IsValidAddress(10.1.2.3)");
        Equal(Helpers.IsValidAddress("10.1.2.3 "), 0, "IsValidAddress with a blank");
        Equal(Helpers.FormatAddress(Helpers.ParseAddress("::ffff:10.11.1.24")), "::ffff:10.11.1.24",
              "a mapped address there and back");
        Equal(Helpers.HostAddress("127.0.0.1", 4), "127.0.0.1", "HostAddress");
        Equal(Helpers.InputCharCheck("abc-DEF_12", 0, 0, 0), 10, "InputCharCheck");
        Equal(Helpers.InputKanaCheck("ABC"), 3, "InputKanaCheck");
        try
        {
            using (var session = new Session("127.0.0.1", new string('u', 68)))
                session.SignOn("x");
            Check(false, "an over-long user name is refused");
        }
        catch (TvbaseException e)
        {
            Equal(e.Code, -33, "an over-long user name: result code");
        }
    }

    // A loopback listener that accepts and never answers; with a trickle, it
    // sends one zero byte to each connection every 200 ms instead.
    sealed class MuteListener : IDisposable
    {
        readonly System.Net.Sockets.TcpListener listener =
            new System.Net.Sockets.TcpListener(System.Net.IPAddress.Loopback, 0);
        readonly List<System.Net.Sockets.Socket> accepted = new List<System.Net.Sockets.Socket>();
        readonly Thread thread;
        volatile bool stopping;

        public MuteListener(bool trickle)
        {
            listener.Start();
            thread = new Thread(() => {
                while (!stopping)
                {
                    if (listener.Pending()) lock (accepted) accepted.Add(listener.AcceptSocket());
                    Thread.Sleep(trickle ? 200 : 20);
                    if (!trickle) continue;
                    lock (accepted)
                        foreach (var s in accepted)
                            try { s.Send(new byte[1]); } catch (Exception) {}
                }
            });
            thread.IsBackground = true;
            thread.Start();
        }

        public int Port { get { return ((System.Net.IPEndPoint)listener.LocalEndpoint).Port; } }

        public void Dispose()
        {
            stopping = true;
            thread.Join();
            lock (accepted) foreach (var s in accepted) s.Close();
            listener.Stop();
        }
    }

    static void Connecting()
    {
        string user = Env("TVBASE_TEST_USER");
        string password = Env("TVBASE_TEST_PASSWORD");
        // The default host is localhost, which reaches the server on the loopback.
        Equal(Session.DefaultHost, "localhost", "the default host");
        using (var session = new Session(user: user))
            Equal(session.Info.HostName, "localhost", "default host: connected");
        // A port of the session's own: the services file is not read for it.
        int port = int.Parse(Env("TVBASE_TEST_PORT"));
        using (var session = new Session("127.0.0.1", user, port, 5))
        {
            Equal(session.Info.Address.Ipv4Octets[0], (ushort)127, "own port: the peer's address");
            Equal((int)session.Level, int.Parse(Env("TVBASE_TEST_LEVEL")), "own port: level");
            Equal(session.SignOn(password).UserName, user, "own port: sign-on");
            Equal(session.HostDefinitions()[0], "DEFAULT", "own port: a list");
        }
        // An old server takes user names of at most 20 bytes as the library
        // sends them: a name of 11 two-byte characters is too long for it.
        int oldPort = int.Parse(Env("TVBASE_TEST_OLD_PORT"));
        foreach (object[] c in new object[][] {
                     new object[] { new string('u', 20), 0 },
                     new object[] { new string('u', 21), -18 },
                     new object[] { new string('\u00e4', 10), 0 },
                     new object[] { new string('\u00e4', 11), -18 },
                 })
        {
            string name = (string)c[0];
            string what = "an old server, a name of " + name.Length + " characters";
            try
            {
                using (var session = new Session("127.0.0.1", name, oldPort, 5))
                    Equal((int)session.Level, 126, what + ": the old level");
                Equal(0, (int)c[1], what + ": connected");
            }
            catch (TvbaseException e)
            {
                Equal(e.Code, (int)c[1], what + ": result code");
            }
        }
        try
        {
            new Session("", user).Dispose();
            Check(false, "an empty host (the local machine) does not reach the loopback");
        }
        catch (TvbaseException e)
        {
            Check(e is TvbaseConnectionException, "an empty host: a failed connection, not a time-out");
        }
        foreach (bool trickle in new[] { false, true })
        {
            string what = trickle ? "a server that trickles" : "a listener that never answers";
            using (var mute = new MuteListener(trickle))
            {
                var watch = System.Diagnostics.Stopwatch.StartNew();
                try
                {
                    new Session("127.0.0.1", user, mute.Port, trickle ? 1 : 0.5).Dispose();
                    Check(false, what + ": times out");
                }
                catch (TvbaseTimeoutException e)
                {
                    Equal(e.Code, 1105, what + ": result code");
                }
                // Each receive is quick when it trickles: only a deadline for the
                // whole call ends it in time.
                Check(watch.ElapsedMilliseconds < (trickle ? 2000 : 1500),
                      what + ": ended within the time-out and a margin (" +
                          watch.ElapsedMilliseconds + " ms)");
            }
        }
        foreach (object[] c in new object[][] {
                     new object[] { "port -1", (Action)(() => new Session("127.0.0.1", user, -1)) },
                     new object[] { "timeout 0", (Action)(() => new Session("127.0.0.1", user, 1, 0)) },
                     new object[] { "host null", (Action)(() => new Session(null, user)) },
                 })
        {
            try
            {
                ((Action)c[1])();
                Check(false, (string)c[0] + " is refused");
            }
            catch (ArgumentException)
            {
                Check(true, (string)c[0] + " is refused");
            }
        }
    }

    // One session shared by two threads: its calls take turns, and each list
    // comes whole.
    static void SharedSession()
    {
        string user = Env("TVBASE_TEST_USER");
        using (var session = new Session("127.0.0.1", user))
        {
            session.SignOn(Env("TVBASE_TEST_PASSWORD"));
            string names = string.Join("|", session.HostDefinitions());
            string hosts = string.Join("|", session.HostInfo().ConvertAll(h => h.Text1));
            var whole = new int[2];
            var errors = new List<string>();
            var threads = new[] {
                new Thread(() => {
                    try { for (int i = 0; i < 20; i++) if (string.Join("|", session.HostDefinitions()) == names) whole[0]++; }
                    catch (Exception e) { lock (errors) errors.Add(e.Message); }
                }),
                new Thread(() => {
                    try { for (int i = 0; i < 20; i++) if (string.Join("|", session.HostInfo().ConvertAll(h => h.Text1)) == hosts) whole[1]++; }
                    catch (Exception e) { lock (errors) errors.Add(e.Message); }
                }),
            };
            foreach (Thread t in threads) t.Start();
            foreach (Thread t in threads) Check(t.Join(TimeSpan.FromSeconds(60)), "a sharing thread ended");
            lock (errors) foreach (string e in errors) Check(false, "a sharing thread: " + e);
            Equal(whole[0] + whole[1], 40, "one session, two threads: every list whole");
        }
    }

    // .NET conventions: the records are internal, and what callers see has no
    // public fields, only read-only properties.
    static void Surface()
    {
        foreach (Type t in Records) Check(!t.IsPublic, t.Name + " is internal");
        Check(!typeof(Session).Assembly.GetType("Tvbase.NativeMethods").IsPublic,
              "NativeMethods is internal");
        foreach (Type t in typeof(Session).Assembly.GetExportedTypes())
        {
            if (t.IsEnum) continue;
            var fields = t.GetFields(System.Reflection.BindingFlags.Public |
                                     System.Reflection.BindingFlags.Instance);
            Check(fields.Length == 0, t.Name + ": no public instance fields");
            foreach (var p in t.GetProperties(System.Reflection.BindingFlags.Public |
                                              System.Reflection.BindingFlags.Instance |
                                              System.Reflection.BindingFlags.DeclaredOnly))
                Check(p.GetSetMethod() == null, t.Name + "." + p.Name + " is read-only");
        }
        Equal(typeof(Session).Assembly.GetName().Name, "Tvbase.Interop", "the assembly's name");
        Check(TvbaseException.For(1105, "x") is TvbaseTimeoutException, "1105: a time-out");
        Check(TvbaseException.For(1106, "x") is TvbaseConnectionException, "1106: a connection");
        Check(TvbaseException.For(1123, "x") is HostNotFoundException, "1123: host not found");
        Check(TvbaseException.For(3010, "x") is ServerRefusedException, "3010: refused by the server");
        Check(TvbaseException.For(-35, "x").GetType() == typeof(TvbaseException), "-35: the base");
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: TvbaseTest.exe include/tvbase.h");
            return 2;
        }
        try
        {
            CheckLayouts(args[0]);
            WholeSession();
            Connecting();
            SharedSession();
            Surface();
            TwoThreads();
            Helpers_();
        }
        catch (Exception e)
        {
            Console.WriteLine("FAIL " + e);
            failures++;
        }
        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }
}
