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
            Equal(session.Info.hostName, "127.0.0.1", "connect: host name");
            Equal(session.Info.address.ipv4Octet[0], (ushort)127, "connect: address");
            Equal((int)session.Level, int.Parse(Env("TVBASE_TEST_LEVEL")), "connect: level");

            try
            {
                session.SignOn("not-" + password);
                Check(false, "a wrong password is refused");
            }
            catch (TvbaseException e)
            {
                Equal(e.Code, 3011, "a wrong password: result code");
                Check(e.Meaning.Length > 0 && e.Name.Length > 0, "a wrong password: name and meaning");
            }

            SignOn signed = session.SignOn(password);
            Equal(signed.UserName, user, "sign-on: user name");
            Equal(signed.ExtraName, Env("TVBASE_TEST_EXTRA_NAME"), "sign-on: extra name");
            Check(signed.ExtendedLayout, "sign-on: extended layout");

            EnvironmentRecord env = session.Environment();
            Equal(env.number.ToString(), Env("TVBASE_TEST_ENV_NUMBER"), "environment: number");
            Equal(string.Join(",", env.values), Env("TVBASE_TEST_ENV_VALUES"), "environment: values");

            List<string> names = session.HostDefinitions();
            Equal(names.Count.ToString(), Env("TVBASE_TEST_NAMES"), "host definitions: count");
            Equal(names[0], "DEFAULT", "host definitions: DEFAULT first");

            List<HostInfoEntry> hosts = session.HostInfo();
            Equal(hosts.Count.ToString(), Env("TVBASE_TEST_HOSTS"), "host information: count");
            Equal(hosts[0].text1, Env("TVBASE_TEST_FIRST_HOST"), "host information: first record");
            // A long record carries both parts; the text conversion prefers IPv4.
            AddressArray address = hosts[0].address;
            Equal(Helpers.FormatAddress(address), Env("TVBASE_TEST_FIRST_IPV4"),
                  "host information: the IPv4 part as text");
            address.ipv4Octet = new ushort[4];
            Equal(Helpers.FormatAddress(address), Env("TVBASE_TEST_FIRST_IPV6"),
                  "host information: the IPv6 part as text");
            Equal(hosts[0].state, (byte)0, "host information: state");

            WebServerInfo web = session.WebServerInfo();
            Equal(web.infoByte + "/" + web.infoNumber, Env("TVBASE_TEST_WEB"), "web server information");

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
            hosts = string.Join("|", session.HostInfo().ConvertAll(h => h.text1));
        }
        var start = new Barrier(2);
        var whole = new int[2];
        var errors = new List<string>();
        ThreadStart[] bodies = {
            () => Reader(user, password, start, rounds, s => string.Join("|", s.HostDefinitions()),
                         names, ref whole[0], errors),
            () => Reader(user, password, start, rounds,
                         s => string.Join("|", s.HostInfo().ConvertAll(h => h.text1)), hosts,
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
