var Total: Extended; Rows: Integer;

procedure Memo1OnBeforePrint(Sender: TfrxComponent);
begin
  Memo1.Text := 'Полис № ' + <ds."F"> + ' ' + FormatFloat('#,##0.00', Total);
  if Total > 1000 then Memo1.Font.Color := clRed else Memo1.Visible := False;
  with Memo1 do Left := Left + 1;
  Total := Total + 12.5;
  Inc(Rows);
end;

begin
  Total := 0;
end.
