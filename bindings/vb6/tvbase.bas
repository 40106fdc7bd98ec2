Attribute VB_Name = "tvbase"
' tvbase.dll for Visual Basic: the 21 exports and the records they read or
' write, laid out byte for byte as include/tvbase.h packs them.
'
' Layout. Visual Basic aligns an Integer to 2 bytes and a Long to 4 inside a
' Type, and pads a Type to its widest member; the library's records are packed.
' Where a record puts a number where Visual Basic would move it (the Long of
' WebServerInfo at offset 1, the Integer closing HostConnectInfo), the Type
' declares bytes there and a function below reads the number. Every size and
' offset here is checked against the header by tests/vb6/check_layout.py.
'
' Numbers. Integer and Long are signed: a 16-bit field above 32767 reads as
' negative (add 65536), a 32-bit one above 2147483647 likewise (add 2^32 in a
' Double).
'
' Texts. A String passed ByVal travels as an ANSI, NUL-terminated copy. Where
' the library writes text into a String (tvbase_convertToStringIPAddress,
' tvbase_getIPAddress), size it first: s = String$(TVBASE_ADDRESS_TEXT_SIZE,
' vbNullChar), and read it with TvbaseCText(s). The sign-on password is read as
' a 50-byte area whatever its length: pass TvbasePasswordArea(password).
'
' Lists. Pass the first element of an array, names(0) or entries(0), and its
' length as maxCount; the Types passed that way hold no String members, so
' Visual Basic hands the library the array itself rather than a converted copy
' of one element. Read their texts with TvbaseBytesText.
'
' Result codes and the calls' contracts: docs/api.md.
Option Explicit

Public Const TVBASE_HOST_NAME_SIZE As Long = 132
Public Const TVBASE_PASSWORD_AREA_SIZE As Long = 50
Public Const TVBASE_ADDRESS_TEXT_SIZE As Long = 48

' 48 bytes. ipv4Octet at 0, ipv6Value at 8.
Public Type AddressArray
    ipv4Octet(0 To 3) As Integer
    ipv6Value(0 To 9) As Long
End Type

' 182 bytes. The Long-aligned AddressArray would pad the record to 184, so the
' address is declared as its 48 bytes (TvbaseAddressFromBytes reads it).
Public Type HostConnectInfo
    hostName As String * 132
    address(0 To 47) As Byte
    protocolLevel As Integer
End Type

' 256 bytes.
Public Type EnvironmentRecord
    firstByte As Integer
    number As Integer
    values(0 To 9) As Long
    flagBit0 As Byte
    lastByte As Byte
    lastNumber As Integer
    flagBit1 As Integer
    reserved(0 To 205) As Byte
End Type

' 128 bytes: one NUL-terminated name, zero-filled behind it.
Public Type HostDefinitionName
    nameBytes(0 To 127) As Byte
End Type

' 544 bytes.
Public Type HostInfoEntry
    text1(0 To 131) As Byte
    value1 As Long
    text2(0 To 131) As Byte
    text3(0 To 131) As Byte
    address As AddressArray
    value2 As Long
    values(0 To 9) As Long
    state As Byte
    block1(0 To 15) As Byte
    block2(0 To 15) As Byte
    block3(0 To 15) As Byte
    reserved(0 To 2) As Byte
End Type

' 5 bytes: infoNumber sits at offset 1, where no Long can (TvbaseWebInfoNumber).
Public Type WebServerInfo
    infoByte As Byte
    infoNumber(0 To 3) As Byte
End Type

' 132 bytes.
Public Type SignOnResult
    userName As String * 33
    reserved(0 To 31) As Byte
    extraName As String * 65
    signOnAttribute As Byte
    extendedLayout As Byte
End Type

' ---- Connecting and closing ----
' ordinal 1
Public Declare Function tvbase_ConnectHost Lib "tvbase.dll" Alias "tvbase_ConnectHost" ( _
    ByVal hostName As String, ByVal userName As String, ByRef resultCode As Long, _
    ByRef socketOut As Long, ByRef info As HostConnectInfo) As Long
' ordinal 2
Public Declare Function tvbase_DestroyConnect Lib "tvbase.dll" Alias "tvbase_DestroyConnect" ( _
    ByVal socket As Long, ByVal unused As Long, ByRef resultCode As Long) As Long
' ordinal 16
Public Declare Function tvbase_GetServerInfoWithoutAttest Lib "tvbase.dll" _
    Alias "tvbase_GetServerInfoWithoutAttest" ( _
    ByVal socket As Long, ByRef level As Integer, ByRef resultCode As Long) As Long

' ---- Sign-on (signOnKind 0: integrated; otherwise password) ----
' ordinal 5
Public Declare Function tvbase_AttestCheck Lib "tvbase.dll" Alias "tvbase_AttestCheck" ( _
    ByVal socket As Long, ByVal extraName As String, ByVal userName As String, _
    ByVal password As String, ByVal signOnKind As Integer, ByRef level As Integer, _
    ByRef resultCode As Long, ByRef result As SignOnResult) As Long
' ordinal 21
Public Declare Function tvbase_AttestCheck_MltSvm Lib "tvbase.dll" _
    Alias "tvbase_AttestCheck_MltSvm" ( _
    ByVal socket As Long, ByVal extraName As String, ByVal userName As String, _
    ByVal password As String, ByVal signOnKind As Integer, ByRef level As Integer, _
    ByRef resultCode As Long, ByRef result As SignOnResult) As Long
' ordinal 14
Public Declare Function tvbase_webgui_AttestCheck Lib "tvbase.dll" _
    Alias "tvbase_webgui_AttestCheck" ( _
    ByVal socket As Long, ByVal extraName As String, ByVal userName As String, _
    ByVal password As String, ByVal signOnKind As Integer, ByRef level As Integer, _
    ByRef resultCode As Long, ByRef result As SignOnResult) As Long

' ---- Server queries and control ----
' ordinal 7
Public Declare Function tvbase_EnvServer Lib "tvbase.dll" Alias "tvbase_EnvServer" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef record As EnvironmentRecord) As Long
' ordinal 11
Public Declare Function tvbase_GetVBHostDefCount Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostDefCount" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef count As Integer) As Long
' ordinal 12
Public Declare Function tvbase_GetVBHostDefData Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostDefData" ( _
    ByRef names As HostDefinitionName, ByVal maxCount As Integer, ByVal index As Integer, _
    ByRef delivered As Integer) As Long
' ordinal 3
Public Declare Function tvbase_GetVBHostInfCount Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostInfCount" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef count As Integer, ByVal nameText As String) As Long
' ordinal 4
Public Declare Function tvbase_GetVBHostInfData Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostInfData" ( _
    ByRef entries As HostInfoEntry, ByVal maxCount As Integer, ByVal index As Integer, _
    ByRef delivered As Integer) As Long
' ordinal 6
Public Declare Function tvbase_LogoutServer Lib "tvbase.dll" Alias "tvbase_LogoutServer" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long) As Long
' ordinal 10
Public Declare Function tvbase_StartupMutiHostProcess Lib "tvbase.dll" _
    Alias "tvbase_StartupMutiHostProcess" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByVal nameText As String) As Long
' ordinal 15
Public Declare Function tvbase_GetWebServerInfo Lib "tvbase.dll" _
    Alias "tvbase_GetWebServerInfo" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef info As WebServerInfo) As Long

' ---- Local utilities ----
' ordinal 17
Public Declare Function tvbase_isValidAddress Lib "tvbase.dll" Alias "tvbase_isValidAddress" ( _
    ByVal text As String) As Long
' ordinal 18
Public Declare Function tvbase_convertStringAddressToArray Lib "tvbase.dll" _
    Alias "tvbase_convertStringAddressToArray" ( _
    ByVal text As String, ByRef address As AddressArray) As Long
' ordinal 19
Public Declare Function tvbase_convertToStringIPAddress Lib "tvbase.dll" _
    Alias "tvbase_convertToStringIPAddress" ( _
    ByRef address As AddressArray, ByVal text As String) As Long
' ordinal 20
Public Declare Function tvbase_getIPAddress Lib "tvbase.dll" Alias "tvbase_getIPAddress" ( _
    ByVal host As String, ByVal addressType As Long, ByVal text As String) As Long
' ordinal 13
Public Declare Function tvbase_InputCharCheck Lib "tvbase.dll" Alias "tvbase_InputCharCheck" ( _
    ByVal text As String, ByVal maxUtf8Bytes As Long, ByVal checkMode As Integer, _
    ByVal checkItem As Integer) As Long
' ordinal 8
Public Declare Function tvbase_InputKANACheck Lib "tvbase.dll" Alias "tvbase_InputKANACheck" ( _
    ByVal text As String) As Long
' ordinal 9
Public Declare Function tvbase_GetVBClientEdition Lib "tvbase.dll" _
    Alias "tvbase_GetVBClientEdition" ( _
    ByRef edition As Integer, ByRef errorCode As Long) As Long

' ---- Helpers ----

' The little-endian unsigned 32-bit number at bytes(offset) to bytes(offset + 3),
' as a Double, so that values above 2147483647 stay positive.
Public Function TvbaseUInt32FromBytes(bytes() As Byte, ByVal offset As Long) As Double
    TvbaseUInt32FromBytes = CDbl(bytes(offset)) + CDbl(bytes(offset + 1)) * 256# _
        + CDbl(bytes(offset + 2)) * 65536# + CDbl(bytes(offset + 3)) * 16777216#
End Function

' WebServerInfo.infoNumber.
Public Function TvbaseWebInfoNumber(info As WebServerInfo) As Double
    TvbaseWebInfoNumber = TvbaseUInt32FromBytes(info.infoNumber, 0)
End Function

' A 32-bit field as Visual Basic's signed Long, from its unsigned value.
Private Function TvbaseLongFromUInt32(ByVal value As Double) As Long
    If value >= 2147483648# Then value = value - 4294967296#
    TvbaseLongFromUInt32 = CLng(value)
End Function

' A 16-bit field as Visual Basic's signed Integer, from its two bytes.
Private Function TvbaseIntegerFromBytes(bytes() As Byte, ByVal offset As Long) As Integer
    Dim value As Long
    value = CLng(bytes(offset)) + CLng(bytes(offset + 1)) * 256&
    If value >= 32768 Then value = value - 65536
    TvbaseIntegerFromBytes = CInt(value)
End Function

' HostConnectInfo.address as an AddressArray (for tvbase_convertToStringIPAddress).
Public Function TvbaseAddressFromBytes(bytes() As Byte) As AddressArray
    Dim result As AddressArray
    Dim i As Long
    For i = 0 To 3
        result.ipv4Octet(i) = TvbaseIntegerFromBytes(bytes, 2 * i)
    Next i
    For i = 0 To 9
        result.ipv6Value(i) = TvbaseLongFromUInt32(TvbaseUInt32FromBytes(bytes, 8 + 4 * i))
    Next i
    TvbaseAddressFromBytes = result
End Function

' The text before the first NUL of a byte field (HostDefinitionName.nameBytes,
' HostInfoEntry.text1 to text3), in the system code page.
Public Function TvbaseBytesText(bytes() As Byte) As String
    Dim length As Long
    length = LBound(bytes)
    Do While length <= UBound(bytes)
        If bytes(length) = 0 Then Exit Do
        length = length + 1
    Loop
    length = length - LBound(bytes)
    If length = 0 Then
        TvbaseBytesText = ""
    Else
        Dim ansi() As Byte
        ReDim ansi(0 To length - 1)
        Dim i As Long
        For i = 0 To length - 1
            ansi(i) = bytes(LBound(bytes) + i)
        Next i
        TvbaseBytesText = StrConv(ansi, vbUnicode)
    End If
End Function

' The text before the first NUL of a String the library wrote into, or of a
' fixed-length String field (SignOnResult.userName, HostConnectInfo.hostName).
Public Function TvbaseCText(ByVal text As String) As String
    Dim nul As Long
    nul = InStr(text, vbNullChar)
    If nul > 0 Then TvbaseCText = Left$(text, nul - 1) Else TvbaseCText = text
End Function

' The 50-byte area the password sign-on reads whatever the password's length:
' the password in the system code page, then NULs.
Public Function TvbasePasswordArea(ByVal password As String) As String
    Dim ansiLength As Long
    ansiLength = LenB(StrConv(password, vbFromUnicode))
    If ansiLength > TVBASE_PASSWORD_AREA_SIZE Then
        Err.Raise 5, "TvbasePasswordArea", "a password has at most 50 bytes"
    End If
    TvbasePasswordArea = password & String$(TVBASE_PASSWORD_AREA_SIZE - ansiLength, vbNullChar)
End Function
